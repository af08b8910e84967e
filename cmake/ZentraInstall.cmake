# What `cmake --install <build> [--prefix <dir>]` lays out: the product's
# programs in bin/, its libraries in lib/, their public headers in include/
# and the kernel module below lib/modules/. The platform stand-ins are only
# installed when their component is asked for (--component sim); test
# programs, helpers and benchmarks never are.

# npuctl starts the device-log collector as /usr/local/bin/kynpureport, and
# keyagent loads its plug-in from the lib/ folder beside its bin/: the
# default prefix /usr/local keeps both where they are looked for.
set(zentra_programs npuctl imgcheck kynpureport bbox_parse keyagent)
set(zentra_libraries boundsafe portos zdump zentra_devprof ztrace ztrace_server keyvault devmemmap mediaapi vcmi)
foreach(t ${zentra_programs})
  if(TARGET ${t})
    set_target_properties(${t} PROPERTIES ZENTRA_PROGRAM_KIND product)
    install(TARGETS ${t} RUNTIME DESTINATION bin COMPONENT product)
  endif()
endforeach()
foreach(t ${zentra_libraries})
  if(TARGET ${t})
    install(TARGETS ${t}
            LIBRARY DESTINATION lib COMPONENT product
            ARCHIVE DESTINATION lib COMPONENT product)
  endif()
endforeach()

# Public headers. The card library's headers also need the driver's
# drvvsmi_host.h, which comes with the driver.
install(FILES
    bounds/include/boundsafe.h
    aux/devmemmap/include/devmemmap.h
    aux/mediaapi/include/media_api.h
    trace/client/include/ztrace.h
    zdx/dump/include/zdump.h
    zdx/framework/include/zdx_api.h
    profiling/collect/include/zdprof_aicpu_api.h
  DESTINATION include COMPONENT product)
install(DIRECTORY osal/include/ DESTINATION include/portos COMPONENT product
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY card/library/include/ DESTINATION include/vcmi COMPONENT product
        FILES_MATCHING PATTERN "*.h")

# The kernel module is installed by kmod/CMakeLists.txt, which knows the
# kernel it was built for.

# The simulated platform, only on request (--component sim).
foreach(t drvvsmi_host zentra_hal ylog quill krypa keyvaulttee zentra_i2cdev_sim)
  if(TARGET ${t})
    install(TARGETS ${t} LIBRARY DESTINATION lib/zentra-sim COMPONENT sim EXCLUDE_FROM_ALL)
  endif()
endforeach()
if(TARGET zentra_sim_host)
  install(TARGETS zentra_sim_host RUNTIME DESTINATION lib/zentra-sim COMPONENT sim
          EXCLUDE_FROM_ALL)
endif()

# The layout itself is checked by installing the build into a scratch prefix.
if(ZENTRA_BUILD_TESTS AND NOT ZENTRA_TSAN)
  add_test(NAME install.layout COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_BINARY_DIR})
endif()
