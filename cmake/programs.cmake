# Programs that run beside the driver: examples, tests, and the hosts that tests start.

add_library(quillon_program INTERFACE)
target_link_libraries(quillon_program INTERFACE
    quillon_warnings quillon_checks quillon_headers quillon_keys_folder OpenSSL::Crypto ZLIB::ZLIB
    quillon_sim quillon_sim_service bcrypt ncrypt version shlwapi)
target_include_directories(quillon_program INTERFACE ${PROJECT_SOURCE_DIR})
# MinGW's C++ library emulates thread-local storage; std::call_once and futures link only when we do the same.
target_compile_options(quillon_program INTERFACE -femulated-tls)

# Builds the one file SOURCE into FOLDER/<its name>.exe, as the target FOLDER_<its name>.
function(quillon_add_program source folder)
    cmake_path(GET source STEM name)
    add_executable(${folder}_${name} ${source})
    target_link_libraries(${folder}_${name} PRIVATE quillon_program ${ARGN})
    set_target_properties(${folder}_${name} PROPERTIES
        OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
endfunction()
