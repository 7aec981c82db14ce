# The settings file's INI reader and the [ComPorts] rule the window and vantor-cli share.
vantor_add_test(platform_ini_reader_test LABELS platform WINDOWS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ini_reader_test.cpp)

# libFuzzer target for the settings reader. It needs no Qt; where the fuzz build finds Qt Core
# (it has no GUI), the window's settings store is compiled in too and its reading and saving of
# the same bytes is checked as well.
if(VANTOR_FUZZ)
  vantor_add_fuzz_target(fuzz_settings_reader
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_settings_reader.cpp)
  find_package(Qt6 COMPONENTS Core QUIET)
  if(Qt6Core_FOUND AND TARGET fuzz_settings_reader)
    target_sources(fuzz_settings_reader PRIVATE ${PROJECT_SOURCE_DIR}/src/app/settings_store.cpp)
    target_link_libraries(fuzz_settings_reader PRIVATE Qt6::Core)
    target_include_directories(fuzz_settings_reader PRIVATE ${PROJECT_BINARY_DIR}/layers/vantor_app)
    target_compile_definitions(fuzz_settings_reader PRIVATE VANTOR_FUZZ_SETTINGS_STORE=1)
  endif()
endif()
