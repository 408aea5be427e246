# Runs FUZZER a fixed number of times from a fresh copy of the level files in SEEDS.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
foreach(folder IN LISTS SEEDS)
  file(GLOB levels ${folder}/*.lev ${folder}/*.leb)
  file(COPY ${levels} DESTINATION ${SCRATCH})
endforeach()
execute_process(COMMAND ${FUZZER} -runs=300000 -seed=1 -max_len=4096 ${SCRATCH}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a fault (status ${status}); see the output above")
endif()
