# Terminal buffer, emulators and canvas.
vantor_add_test(terminal_buffer_test LABELS terminal WINDOWS
  SOURCES terminal_array_test.cpp terminal_buffer_test.cpp)
vantor_add_test(terminal_emulator_test LABELS terminal WINDOWS
  SOURCES tty_emulator_test.cpp)
vantor_add_test(terminal_hex_emulator_test LABELS terminal WINDOWS
  SOURCES hex_emulator_test.cpp)

# libFuzzer target for the emulator's byte interpretation.
vantor_add_fuzz_target(fuzz_process_block SOURCES fuzz_process_block.cpp)
# libFuzzer target for the hex view.
vantor_add_fuzz_target(fuzz_hex_emulator SOURCES fuzz_hex_emulator.cpp)

# The Qt-free parts of the view: key translation and the capture file.
vantor_add_test(terminal_view_units_test LABELS terminal WINDOWS
  WINDOWS_SKIP CaptureFileTest.WritesReplacesAndAppends CaptureFileTest.OpenFailuresSayWhy CaptureFileTest.WriteFailureClosesWithTheSystemText
  REASON "POSIX file modes (0600), the POSIX error numbers and texts, and /dev/full"
  SOURCES key_translation_test.cpp capture_file_test.cpp)

# The xterm key sequences of the VT emulation.
vantor_add_test(vt_keys_test LABELS terminal WINDOWS SOURCES vt_keys_test.cpp)

# The VT emulator: bytes in, cells, cursor, modes and replies out.
vantor_add_test(vt_emulator_test LABELS terminal WINDOWS SOURCES vt_emulator_test.cpp
                vt_resize_test.cpp)

# The VT emulator against libvterm (libvterm-dev) on random streams and recorded programs.
find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(VTERM_ORACLE IMPORTED_TARGET vterm)
endif()
if(VTERM_ORACLE_FOUND)
  vantor_add_test(vt_oracle_test LABELS terminal SOURCES vt_oracle_test.cpp
    LIBS PkgConfig::VTERM_ORACLE)
  if(TARGET vt_oracle_test)
    target_compile_definitions(vt_oracle_test PRIVATE
      VT_RECORDINGS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/vt_recordings")
  endif()
else()
  message(STATUS "vt_oracle_test skipped: libvterm (libvterm-dev) not found")
endif()

# libFuzzer target for the VT emulator's parser and screen.
vantor_add_fuzz_target(fuzz_vt_parser SOURCES fuzz_vt_parser.cpp)
