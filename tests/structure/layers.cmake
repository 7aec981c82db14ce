# The layers the build enforces: each probe is one source compiled as part of a layer (it links
# that layer's target and nothing else). Probes are not part of the normal build; the test
# builds them and checks that an include running upward fails because its header is not found,
# while an include running downward compiles.
if(VANTOR_THREADS_TESTS_ONLY)
  return()
endif()

# <probe name> <layer target> <included header> <expect: builds|missing>
set(layer_probes
  "platform_up_errors vantor_platform errors/exceptions.h missing"
  "errors_up_dispatcher vantor_errors dispatcher/base_dispatcher.h missing"
  "dispatcher_up_devices vantor_dispatcher devices/serial_dispatcher.h missing"
  "devices_up_port vantor_devices port/com_port.h missing"
  "terminal_up_port vantor_terminal port/com_port.h missing"
  "terminal_sideways_dispatcher vantor_terminal dispatcher/io_queue.h missing"
  "dispatcher_down_io_queue vantor_dispatcher dispatcher/io_queue.h builds"
  "port_down_platform vantor_port platform/message_loop.h builds"
  "port_down_dispatcher vantor_port dispatcher/base_dispatcher.h builds"
  "terminal_down_errors vantor_terminal errors/exceptions.h builds"
  "port_up_transfer vantor_port transfer/file_transfer.h missing"
  "terminal_sideways_transfer vantor_terminal transfer/file_transfer.h missing"
  "transfer_down_port vantor_transfer port/com_port.h builds")
if(VANTOR_GUI)
  list(APPEND layer_probes
    "terminal_up_view vantor_terminal terminal/view/terminal_view.h missing"
    "view_up_app vantor_terminal_view app/main_form.h missing"
    "view_down_terminal vantor_terminal_view terminal/terminal_buffer.h builds"
    "app_down_view vantor_app terminal/view/terminal_view.h builds")
endif()

foreach(row ${layer_probes})
  separate_arguments(row)
  list(GET row 0 probe)
  list(GET row 1 layer)
  list(GET row 2 header)
  list(GET row 3 expect)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/probes/${probe}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\nint main() { return 0; }\n")
  add_library(layer_probe_${probe} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(layer_probe_${probe} PRIVATE ${layer})
  add_test(NAME structure_${probe}
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DTARGET=layer_probe_${probe} -DHEADER=${header} -DEXPECT=${expect}
                   -P ${CMAKE_CURRENT_LIST_DIR}/scripts/build_probe.cmake)
  set_tests_properties(structure_${probe} PROPERTIES LABELS structure TIMEOUT 300
                       RESOURCE_LOCK layer_probes)
endforeach()
