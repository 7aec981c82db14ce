# vantor-cli as a child process against loopback servers, busybox telnetd and microsocks, and
# on POSIX also pty pairs, socat links and a pty of its own. cli_test.cpp holds the cases both
# systems run; cli_posix_test.cpp those that need a pty, fork or signals; cli_win32_test.cpp
# those that need a Windows console. cli_process.cpp / cli_process_win32.cpp start the program.
if(WIN32)
  set(cli_test_system_sources ${CMAKE_CURRENT_LIST_DIR}/cli_win32_test.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/cli_process_win32.cpp)
  set(cli_test_system_libs ws2_32)
  set(cli_test_timeout 180)
else()
  set(cli_test_system_sources ${CMAKE_CURRENT_LIST_DIR}/cli_posix_test.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/cli_process.cpp)
  set(cli_test_system_libs util)
  set(cli_test_timeout 120)
endif()
vantor_add_test(cli_test LABELS cli TIMEOUT ${cli_test_timeout} WINDOWS
                WINDOWS_SKIP CliWindows.ConsoleBreakEndsInOrderLikeAnInterrupt
                             CliWindows.InteractiveKeysPassRawAndConsoleIsRestoredAfterQuit
                             CliWindows.SocksPasswordIsAskedOnTheConsoleWithoutEcho
                REASON "Wine refuses GenerateConsoleCtrlEvent (ERROR_INVALID_ACCESS without a terminal, ERROR_INVALID_HANDLE on one), so no control event reaches the program; the console cases need a console, which Wine makes only on a terminal: cli_windows_console_test runs them on one"
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp ${cli_test_system_sources}
                LIBS vantor_cli ${cli_test_system_libs})
if(TARGET cli_test)
  add_dependencies(cli_test vantor-cli)
  if(WIN32)
    # The program is found from the test's own place.
    target_compile_definitions(cli_test PRIVATE
      VANTOR_CLI_RELATIVE_PATH="$<PATH:RELATIVE_PATH,$<TARGET_FILE:vantor-cli>,$<TARGET_FILE_DIR:cli_test>>")
    # The console cases need a console to share with the program. Wine makes one only on a
    # terminal, so under Wine they run on a pseudo-terminal that script(1) opens.
    set(console_case
        CliWindows.InteractiveKeysPassRawAndConsoleIsRestoredAfterQuit:CliWindows.SocksPasswordIsAskedOnTheConsoleWithoutEcho)
    if(CMAKE_CROSSCOMPILING)
      find_program(VANTOR_SCRIPT script NO_CMAKE_FIND_ROOT_PATH)
      if(VANTOR_SCRIPT AND VANTOR_WINE)
        add_test(NAME cli_windows_console_test
                 COMMAND ${VANTOR_SCRIPT} -qec
                         "${VANTOR_WINE} $<TARGET_FILE:cli_test> --gtest_filter=${console_case}"
                         /dev/null)
      endif()
    else()
      add_test(NAME cli_windows_console_test COMMAND cli_test --gtest_filter=${console_case})
    endif()
    # A shell's Unix pipes on the program's standard streams under Wine: input that ends is
    # seen to end, output whose reader is gone ends the program with code 6.
    if(CMAKE_CROSSCOMPILING AND VANTOR_WINE)
      add_test(NAME cli_windows_unix_pipes_test
               COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/scripts/wine_unix_pipes.py
                       ${VANTOR_WINE} $<TARGET_FILE:vantor-cli>)
      set_tests_properties(cli_windows_unix_pipes_test PROPERTIES LABELS cli TIMEOUT 180
        ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine;WINEDEBUG=-all")
    endif()
    if(TEST cli_windows_console_test)
      set_tests_properties(cli_windows_console_test PROPERTIES LABELS cli TIMEOUT 120
        ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine;WINEDEBUG=-all")
    endif()
  else()
    target_compile_definitions(cli_test PRIVATE VANTOR_CLI_PATH="$<TARGET_FILE:vantor-cli>")
  endif()
endif()

# File transfers against lrzsz behind socat ptys: script steps and the interactive keys (POSIX).
if(NOT WIN32)
  vantor_add_test(cli_transfer_test LABELS cli transfer TIMEOUT 180
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_transfer_test.cpp
                          ${CMAKE_CURRENT_LIST_DIR}/cli_process.cpp
                          ${PROJECT_SOURCE_DIR}/tests/transfer/lrzsz_peer.cpp
                  LIBS vantor_cli util)
  if(TARGET cli_transfer_test)
    add_dependencies(cli_transfer_test vantor-cli)
    target_compile_definitions(cli_transfer_test PRIVATE VANTOR_CLI_PATH="$<TARGET_FILE:vantor-cli>")
    target_include_directories(cli_transfer_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/transfer)
  endif()
endif()

# libFuzzer target for the command line.
vantor_add_fuzz_target(fuzz_cli_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cli_options.cpp
                       LIBS vantor_cli)

# The option parser alone, on both systems.
vantor_add_test(cli_options_test LABELS cli WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_options_test.cpp LIBS vantor_cli)
