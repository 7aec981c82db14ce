# Terminal buffer, emulators and canvas.
vantor_add_test(terminal_buffer_test LABELS terminal
  SOURCES terminal_array_test.cpp terminal_buffer_test.cpp)
vantor_add_test(terminal_emulator_test LABELS terminal
  SOURCES tty_emulator_test.cpp)

# libFuzzer target for the emulator's byte interpretation.
vantor_add_fuzz_target(fuzz_process_block SOURCES fuzz_process_block.cpp)

# The Qt-free parts of the view: key translation and the capture file.
vantor_add_test(terminal_view_units_test LABELS terminal
  SOURCES key_translation_test.cpp capture_file_test.cpp)

# The VT emulator: bytes in, cells, cursor, modes and replies out.
vantor_add_test(vt_emulator_test LABELS terminal SOURCES vt_emulator_test.cpp)
