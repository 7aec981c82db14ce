# The terminal view and the main window on Qt's offscreen platform.
if(TARGET vantor_gui)
  vantor_add_test(gui_view_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_main_window_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_capture_file_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/capture_file_test.cpp LIBS vantor_gui)
  # Text in and out of the main window: paste, copy, send file, capture, Enter, font, hex.
  vantor_add_test(gui_text_io_test LABELS gui TIMEOUT 600
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_io_test.cpp LIBS vantor_gui)
  # The X11 primary selection and the middle button, on an Xvfb server the test starts
  # (skipped without Xvfb).
  vantor_add_test(gui_x11_selection_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/x11_selection_test.cpp LIBS vantor_gui)
  if(TEST gui_x11_selection_test)
    set_property(TEST gui_x11_selection_test APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/x11_leaks.supp")
  endif()
  # The Session menu, the status bar, the port list following devices, reconnect.
  vantor_add_test(gui_session_controls_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_controls_test.cpp LIBS vantor_gui)
  # The Qt canvas's code-point runs on an offscreen image.
  vantor_add_test(gui_vt_qt_canvas_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_qt_canvas_test.cpp LIBS vantor_gui)
  vantor_add_test(gui_settings_reader_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_reader_test.cpp LIBS vantor_gui)
  # A flood from a real pty into the view: bounded memory, every byte captured, and views
  # destroyed while bytes are being delivered.
  vantor_add_test(gui_view_flood_test LABELS gui TIMEOUT 900
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_flood_test.cpp LIBS vantor_gui)
  # Frame-paced display from a real pty, and the view's timer running only while it has work.
  vantor_add_test(gui_view_pacing_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/view_pacing_test.cpp LIBS vantor_gui)
endif()

# The window side of the VT emulation: chooser, keys, resizing with window-size reports.
if(TARGET vantor_gui)
  vantor_add_test(gui_vt_window_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vt_window_test.cpp LIBS vantor_gui)
endif()

# Sessions as they begin: connecting, the connect time-out, where a new session starts.
if(TARGET vantor_gui)
  vantor_add_test(gui_session_connect_test LABELS gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_connect_test.cpp LIBS vantor_gui)
endif()

# File transfers in the window: XMODEM-1K and YMODEM against a Vantor engine on a pty and
# against lrzsz behind socat, Cancel, ZMODEM auto-start, the remembered folder.
if(TARGET vantor_gui)
  vantor_add_test(gui_transfer_window_test LABELS gui transfer
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transfer_window_test.cpp
                          ${PROJECT_SOURCE_DIR}/tests/transfer/lrzsz_peer.cpp LIBS vantor_gui)
  if(TEST gui_transfer_window_test)
    target_include_directories(gui_transfer_window_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/transfer)
  endif()
endif()
