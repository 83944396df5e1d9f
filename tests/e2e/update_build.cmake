# The update tests install a package signed with a key made here: this script makes the key
# once, then builds the same sources a second time with that key as the built-in public key.
# Run as the end-to-end tests' setup fixture: cmake -DSOURCE_DIR= -DBINARY_DIR= -DGENERATOR=
# -DBUILD_TYPE= -DDOMAIN= -DC_COMPILER= -DCXX_COMPILER= -P update_build.cmake
set(keys "${BINARY_DIR}/e2e-keys")
if(NOT EXISTS "${keys}/test.key")
  file(MAKE_DIRECTORY "${keys}")
  execute_process(COMMAND minisign -G -W -p "${keys}/test.pub" -s "${keys}/test.key"
                  RESULT_VARIABLE keygen OUTPUT_QUIET ERROR_QUIET)
  if(NOT keygen EQUAL 0)
    message(FATAL_ERROR "minisign could not make the end-to-end test key")
  endif()
endif()
execute_process(COMMAND base64 -w0 "${keys}/test.pub" OUTPUT_VARIABLE pubkey RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
  message(FATAL_ERROR "could not encode the end-to-end test key")
endif()

set(build "${BINARY_DIR}/update-e2e")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
          "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}" "-DCMAKE_C_COMPILER=${C_COMPILER}"
          "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DBUILD_TESTING=OFF
          "-DVELNARIS_UPDATER_PUBKEY=${pubkey}" "-DVELNARIS_DOMAIN=${DOMAIN}"
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the build with the end-to-end update key could not be configured")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target Velnaris RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the build with the end-to-end update key failed")
endif()
