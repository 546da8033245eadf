# Starts the real program on the offscreen platform with the Ctrl+X plugin, and checks
# that it showed its window, took the key and ended with status 0.
#   cmake -DPROGRAM=... -DPLUGINS=... -P start_and_exit.cmake
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH=${PLUGINS}
          QT_QPA_GENERIC_PLUGINS=korvexctrlx ${PROGRAM}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 60)
if(NOT err MATCHES "Ctrl\\+X pressed in \"[^\"]+\"")
  message(FATAL_ERROR "the program showed no window to press Ctrl+X in (status ${status}):\n${out}${err}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the program ended with status ${status} after Ctrl+X:\n${out}${err}")
endif()
