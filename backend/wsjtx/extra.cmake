# The WSJT-X decoder's extra checks.

if(QX_TESTS AND NOT WIN32)
  # The decoder tests once more under AddressSanitizer and
  # UndefinedBehaviorSanitizer: every read of a datagram is watched.
  set(WSJTX_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_executable(wsjtx_decoder_sanitized
    ${CMAKE_SOURCE_DIR}/backend/wsjtx/decoder.cpp
    ${CMAKE_SOURCE_DIR}/backend/platform/posix.cpp
    ${CMAKE_SOURCE_DIR}/backend/platform/tempname.cpp
    ${CMAKE_SOURCE_DIR}/backend/platform/synchook.cpp
    ${CMAKE_SOURCE_DIR}/backend/wsjtx/decoder_test.cpp)
  target_include_directories(wsjtx_decoder_sanitized PRIVATE ${CMAKE_SOURCE_DIR}/backend)
  target_compile_options(wsjtx_decoder_sanitized PRIVATE ${WSJTX_SANITIZE})
  target_link_options(wsjtx_decoder_sanitized PRIVATE ${WSJTX_SANITIZE})
  target_link_libraries(wsjtx_decoder_sanitized PRIVATE nlohmann_json::nlohmann_json GTest::gtest_main Threads::Threads)
  add_test(NAME wsjtx_decoder_sanitized COMMAND wsjtx_decoder_sanitized)

  # libFuzzer needs clang; `cmake --build <dir> --target wsjtx_fuzz` runs
  # the fuzzer for FUZZ_SECONDS (not part of the default build or of ctest).
  find_program(WSJTX_CLANGXX clang++)
  if(WSJTX_CLANGXX)
    set(FUZZ_SECONDS 60 CACHE STRING "How long the wsjtx_fuzz target fuzzes")
    add_custom_target(wsjtx_fuzz
      COMMAND ${CMAKE_COMMAND} -E env CXX_FUZZ=${WSJTX_CLANGXX} FUZZ_DIR=${CMAKE_BINARY_DIR}/fuzz
              ${CMAKE_SOURCE_DIR}/fuzz/run.sh ${FUZZ_SECONDS}
      USES_TERMINAL
      COMMENT "Fuzzing the WSJT-X decoder for ${FUZZ_SECONDS} s")
  endif()
endif()
