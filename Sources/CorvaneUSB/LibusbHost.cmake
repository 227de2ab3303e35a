# The libusb side of the USB host interface: what users run.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

add_library(CorvaneUSBLibusb STATIC
  ${CMAKE_CURRENT_LIST_DIR}/LibusbHost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibusbHostCodes.cpp)
target_include_directories(CorvaneUSBLibusb PUBLIC ${PROJECT_SOURCE_DIR}/Sources)
target_link_libraries(CorvaneUSBLibusb PUBLIC CorvaneUSB PkgConfig::LIBUSB)
