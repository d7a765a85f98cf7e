# kerrova_gui: every part with Qt (main window, view, dialogs); kerrova: the program.
find_package(Qt6 REQUIRED COMPONENTS Widgets PrintSupport Charts DBus)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

# The window layers: the demo session, then the window itself.
file(GLOB KERROVA_GUI_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/demo/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/monitor/*.cpp)
list(REMOVE_ITEM KERROVA_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monitor/main.cpp)
file(GLOB KERROVA_GUI_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/demo/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/monitor/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/*.h)

add_library(kerrova_gui STATIC ${KERROVA_GUI_SOURCES} ${KERROVA_GUI_HEADERS}
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/kerrova.qrc)
target_include_directories(kerrova_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kerrova_gui PUBLIC kerrova_core Qt6::Widgets Qt6::PrintSupport Qt6::Charts
                      Qt6::DBus)

add_executable(kerrova ${CMAKE_CURRENT_SOURCE_DIR}/monitor/main.cpp)
target_link_libraries(kerrova PRIVATE kerrova_gui)
target_compile_definitions(kerrova PRIVATE KERROVA_VERSION="${PROJECT_VERSION}")
# The program and the simulator that --demo starts share one folder, and the help
# pages are in share/kerrova beside it: in the build tree as after installing.
set_target_properties(kerrova PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(KERROVA_HELP_FILES
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/help/help.html
    ${CMAKE_CURRENT_SOURCE_DIR}/resources/help/helpDriver.html)
foreach(help ${KERROVA_HELP_FILES})
    get_filename_component(name ${help} NAME)
    configure_file(${help} ${CMAKE_BINARY_DIR}/share/kerrova/${name} COPYONLY)
endforeach()

include(GNUInstallDirs)
install(TARGETS kerrova RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KERROVA_HELP_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/kerrova)
