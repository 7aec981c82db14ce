# vantor-cli: the option parser directly, and the program itself as a child process against
# pty pairs, socat links, loopback servers, busybox telnetd and microsocks.
vantor_add_test(cli_test LABELS cli TIMEOUT 120
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/cli_process.cpp
                LIBS vantor_cli util)
if(TARGET cli_test)
  target_compile_definitions(cli_test PRIVATE VANTOR_CLI_PATH="$<TARGET_FILE:vantor-cli>")
  add_dependencies(cli_test vantor-cli)
endif()

# libFuzzer target for the command line.
vantor_add_fuzz_target(fuzz_cli_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cli_options.cpp
                       LIBS vantor_cli)

# The option parser alone, on both systems.
vantor_add_test(cli_options_test LABELS cli WINDOWS SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_options_test.cpp
                LIBS vantor_cli)

# vantor-cli.exe as a child process on pipes (the pty-driven cases above stay with Linux).
if(WIN32)
  vantor_add_test(cli_windows_test LABELS cli TIMEOUT 180
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_windows_test.cpp LIBS vantor_cli ws2_32)
  if(TARGET cli_windows_test)
    target_compile_definitions(cli_windows_test PRIVATE
      VANTOR_CLI_RELATIVE_PATH="$<PATH:RELATIVE_PATH,$<TARGET_FILE:vantor-cli>,$<TARGET_FILE_DIR:cli_windows_test>>")
    add_dependencies(cli_windows_test vantor-cli)
    # The console cases need a console to share with the program. Wine makes one only on a
    # terminal, so under Wine they run on a pseudo-terminal that script(1) opens.
    set(console_case
        CliWindows.InteractiveKeysPassRawAndConsoleIsRestoredAfterQuit:CliWindows.SocksPasswordIsAskedOnTheConsoleWithoutEcho)
    if(CMAKE_CROSSCOMPILING)
      find_program(VANTOR_SCRIPT script NO_CMAKE_FIND_ROOT_PATH)
      if(VANTOR_SCRIPT AND VANTOR_WINE)
        add_test(NAME cli_windows_console_test
                 COMMAND ${VANTOR_SCRIPT} -qec
                         "${VANTOR_WINE} $<TARGET_FILE:cli_windows_test> --gtest_filter=${console_case}"
                         /dev/null)
      endif()
    else()
      add_test(NAME cli_windows_console_test
               COMMAND cli_windows_test --gtest_filter=${console_case})
    endif()
    if(TEST cli_windows_console_test)
      set_tests_properties(cli_windows_console_test PROPERTIES LABELS cli TIMEOUT 120
        ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine;WINEDEBUG=-all")
    endif()
  endif()
endif()
