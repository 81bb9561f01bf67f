# The libraries that we link, and the keys that are built in. scripts/setup prepares and caches them.

function(quillon_setup what folder_variable)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/setup ${what}
        OUTPUT_VARIABLE folder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${folder_variable} ${folder} PARENT_SCOPE)
endfunction()

file(GLOB recipes ${PROJECT_SOURCE_DIR}/scripts/recipes/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${recipes} scripts/embed-keys)

quillon_setup(libcrypto libcrypto_dir)
add_library(OpenSSL::Crypto STATIC IMPORTED GLOBAL)
set_target_properties(OpenSSL::Crypto PROPERTIES
    IMPORTED_LOCATION ${libcrypto_dir}/lib/libcrypto.a
    INTERFACE_INCLUDE_DIRECTORIES ${libcrypto_dir}/include
    INTERFACE_LINK_LIBRARIES "ws2_32;crypt32")

add_library(ZLIB::ZLIB INTERFACE IMPORTED GLOBAL)
target_link_libraries(ZLIB::ZLIB INTERFACE -l:libz.a)

set(QUILLON_KEYS_DIR "" CACHE PATH "Folder of the keys to build in (docs/keys.md); empty for a development set")
if(QUILLON_KEYS_DIR)
    set(keys_dir ${QUILLON_KEYS_DIR})
else()
    quillon_setup(keys keys_dir)
    message(NOTICE "QUILLON_KEYS_DIR is not set: building in the DEVELOPMENT keys of ${keys_dir}")
endif()
file(GLOB key_files ${keys_dir}/*)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_files})
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/embed-keys ${keys_dir}
    OUTPUT_VARIABLE build_keys COMMAND_ERROR_IS_FATAL ANY)
file(CONFIGURE OUTPUT include/generated/build_keys.h CONTENT "@build_keys@" @ONLY)

# Gives the simulator, the tests and the examples QUILLON_KEYS_DIR: the keys folder as a Windows program names it.
add_library(quillon_keys_folder INTERFACE)
target_compile_definitions(quillon_keys_folder INTERFACE "QUILLON_KEYS_DIR=\"Z:${keys_dir}\"")
