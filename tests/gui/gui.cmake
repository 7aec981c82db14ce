# The terminal view and the main window on Qt's offscreen platform.
if(TARGET vantor_gui)
  vantor_add_test(gui_view_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_main_window_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_capture_file_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_file_test.cpp LIBS vantor_gui)
endif()
