# The terminal view and the main window on Qt's offscreen platform.
if(TARGET vantor_gui)
  vantor_add_test(gui_view_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_main_window_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp LIBS vantor_gui)
  # A flood from a real pty into the view: bounded memory, every byte captured, and views
  # destroyed while bytes are being delivered.
  vantor_add_test(gui_view_flood_test LABELS gui TIMEOUT 900
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_flood_test.cpp LIBS vantor_gui)
endif()
