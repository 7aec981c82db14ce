# Terminal buffer, emulators and canvas.
vantor_add_test(terminal_buffer_test LABELS terminal
  SOURCES terminal_array_test.cpp terminal_buffer_test.cpp)
vantor_add_test(terminal_emulator_test LABELS terminal
  SOURCES tty_emulator_test.cpp)

# libFuzzer target for the emulator's byte interpretation (clang only).
if(VANTOR_FUZZ)
  add_executable(fuzz_process_block fuzz_process_block.cpp)
  target_link_libraries(fuzz_process_block PRIVATE vantor_core)
  target_compile_options(fuzz_process_block PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fuzz_process_block PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
