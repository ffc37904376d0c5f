# The Windows programs (cross-built by scripts/windows with Qt for mingw-w64):
#   qx39m06.exe      the window, a GUI program (no console window of its own when started from
#                    the Start menu or Explorer);
#   qx39m06.com      the same program as a console program, for the verbs in cmd.exe: cmd.exe
#                    tries .com before .exe, so `qx39m06 read --port COM1` runs this one, which
#                    prints its lines on the console and cmd.exe waits for its exit code;
#   qx39m06-sim.exe  the simulator on loopback (--tcp PORT), built in tools/sim;
#   qx39m06-start-sim.exe  the Start-menu entry "on the simulator": starts the simulator on a
#                    free loopback port and the window on it.
# A GUI program whose console is borrowed (AttachConsole) would not do: cmd.exe does not wait
# for a GUI program, so its lines would land after the next prompt and its exit code be lost.
set_target_properties(qx39m06 PROPERTIES WIN32_EXECUTABLE ON)

add_executable(qx39m06-console src/app/main.cpp)
target_compile_definitions(qx39m06-console PRIVATE QX39M06_VERSION="${PROJECT_VERSION}")
target_link_libraries(qx39m06-console PRIVATE qx39m06_window qx39m06_watch qx39m06_commission)
set_target_properties(qx39m06-console PROPERTIES OUTPUT_NAME qx39m06 SUFFIX .com)

add_executable(qx39m06-start-sim WIN32 packaging/windows/start_sim.cpp)
target_link_libraries(qx39m06-start-sim PRIVATE Qt6::Widgets)
target_compile_definitions(qx39m06-start-sim PRIVATE QX39M06_VERSION="${PROJECT_VERSION}")

