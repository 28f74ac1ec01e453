# libxwdimage.so in TREE/lib with the module in TREE/lib/xwdfilter/ and none beside it.
file(REMOVE_RECURSE ${TREE})
file(MAKE_DIRECTORY ${TREE}/lib/xwdfilter)
file(COPY ${LIBRARY} DESTINATION ${TREE}/lib)
file(COPY ${MODULE} DESTINATION ${TREE}/lib/xwdfilter)
get_filename_component(name ${LIBRARY} NAME)
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=XWDFILTER_MODULE
                ${PROGRAM} ${TREE}/lib/${name} ${INPUT} ${REFERENCE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the library in ${TREE}/lib did not find lib/xwdfilter/ (${rc})")
endif()
