# One Ninja pool for the compile and link jobs of orvalt's targets, as large as the machine's memory
# holds. A compile job of the unity build takes up to a few GB, and Ninja by itself starts one job
# per core plus two: on a machine with many cores and little memory per core, a plain
# `cmake --build` would run it out of memory. `-j N` still bounds the whole build; the pool only
# bounds it further. ORVALT_COMPILE_JOBS sets the pool's size instead (the scripts pass ORVALT_JOBS
# there, so that what a user asks for is what runs).
set(ORVALT_COMPILE_JOBS "" CACHE STRING
    "orvalt's compile and link jobs at a time (Ninja); empty: as many as the machine's memory holds")

# The peak resident memory in MiB of the heaviest compile jobs of a tree with every target on,
# heaviest first, by build type (GCC 12, batches of 16 sources, /usr/bin/time; the README's From C++
# section gives the figures). Any job beyond a list takes at most its last entry. Other build types
# take the largest entry of each place.
set(orvalt_job_peaks_RELWITHASSERT 2334 2065 2054 1880 1548 1319 1270 1269 1223 1212 1190 1107 1095 1045 735 709)
set(orvalt_job_peaks_RELEASE 2182 2070 2026 1869 1489 1302 1270 1266 1233 1209 1179 1144 1094 1072 718 706)
set(orvalt_job_peaks_DEBUG 3373 2712 2316 2258 1835 1711 1399 1381 1359 1338 1337 1335 1102 1079 874 812)
set(orvalt_job_peaks_SANITIZE 3724 2942 2703 2354 1875 1760 1701 1684 1678 1503 1476 1415 1254 1241 1080 1005)

# The peaks of the build types this tree may build: the largest of each place.
function(orvalt_job_peaks out)
  if(CMAKE_CONFIGURATION_TYPES)
    set(types ${CMAKE_CONFIGURATION_TYPES})
  elseif(CMAKE_BUILD_TYPE)
    set(types ${CMAKE_BUILD_TYPE})
  else()
    # Embedded without a build type, the library compiles with the flags of Release.
    set(types Release)
  endif()
  set(lists)
  foreach(type IN LISTS types)
    string(TOUPPER "${type}" type)
    if(DEFINED orvalt_job_peaks_${type})
      list(APPEND lists orvalt_job_peaks_${type})
    else()
      list(APPEND lists orvalt_job_peaks_RELWITHASSERT orvalt_job_peaks_RELEASE orvalt_job_peaks_DEBUG)
    endif()
  endforeach()
  if(ORVALT_SANITIZE OR ORVALT_FUZZ)
    list(APPEND lists orvalt_job_peaks_SANITIZE)
  endif()
  set(peaks)
  foreach(place RANGE 15)
    set(largest 0)
    foreach(name IN LISTS lists)
      list(GET ${name} ${place} peak)
      if(peak GREATER largest)
        set(largest ${peak})
      endif()
    endforeach()
    list(APPEND peaks ${largest})
  endforeach()
  set(${out} ${peaks} PARENT_SCOPE)
endfunction()

# The most jobs that fit into the memory even when the heaviest of them run at once.
function(orvalt_jobs_that_fit out memory)
  orvalt_job_peaks(peaks)
  # A tenth stays for the system and for what runs beside the build.
  math(EXPR left "${memory} - ${memory} / 10")
  set(jobs 0)
  foreach(peak IN LISTS peaks)
    if(peak GREATER left)
      break()
    endif()
    math(EXPR left "${left} - ${peak}")
    math(EXPR jobs "${jobs} + 1")
  endforeach()
  list(LENGTH peaks places)
  if(jobs EQUAL places)
    # Every listed job fits: the rest take at most the last entry each (a loop's variable is gone
    # after the loop, so it is read from the list).
    list(GET peaks -1 last)
    math(EXPR jobs "${jobs} + ${left} / ${last}")
  endif()
  if(jobs LESS 1)
    set(jobs 1)
  endif()
  list(GET peaks 0 heaviest)
  math(EXPR heaviest_tenths "(${heaviest} * 10 + 512) / 1024")
  string(REGEX REPLACE "([0-9])$" ".\\1" heaviest_gb "${heaviest_tenths}")
  set(${out} ${jobs} PARENT_SCOPE)
  set(${out}_HEAVIEST ${heaviest_gb} PARENT_SCOPE)
endfunction()

# The pool's size and why, from the memory in MiB (empty when the machine would not say).
function(orvalt_job_pool_size out memory)
  if(memory MATCHES "^[1-9][0-9]*$")
    orvalt_jobs_that_fit(fits ${memory})
    math(EXPR memory_gb "(${memory} + 512) / 1024")
    set(why "${memory_gb} GB of memory, the heaviest job ${fits_HEAVIEST} GB")
    set(fitting "as many as fit")
  else()
    # Without a reading nothing is known to fit beside one job.
    set(fits 1)
    set(why "the machine's memory could not be read, it gave '${memory}'")
    set(fitting "as the memory is unknown")
  endif()
  if(ORVALT_COMPILE_JOBS STREQUAL "")
    set(jobs ${fits})
    set(said "${fitting} (${why}; ORVALT_COMPILE_JOBS sets another number)")
  elseif(ORVALT_COMPILE_JOBS MATCHES "^[1-9][0-9]*$")
    set(jobs ${ORVALT_COMPILE_JOBS})
    set(said "as ORVALT_COMPILE_JOBS asks (${fits} fit: ${why})")
  else()
    message(FATAL_ERROR "ORVALT_COMPILE_JOBS must be a whole number above 0, or empty to size the job "
                        "pool from the memory; it is '${ORVALT_COMPILE_JOBS}'")
  endif()
  if(jobs EQUAL 1)
    set(counted "1 compile and link job")
  else()
    set(counted "${jobs} compile and link jobs")
  endif()
  set(${out} ${jobs} PARENT_SCOPE)
  set(${out}_MESSAGE "orvalt: at most ${counted} at a time, ${said}" PARENT_SCOPE)
endfunction()

# Declares orvalt's pool unless the global list has it. A parent project may set JOB_POOLS itself
# after adding orvalt, which replaces the list; this runs again at the end of the top-level
# directory, so the pool is declared whichever order the parent chose.
function(orvalt_declare_job_pool)
  get_property(pool GLOBAL PROPERTY ORVALT_JOB_POOL)
  get_property(pools GLOBAL PROPERTY JOB_POOLS)
  if(NOT pools MATCHES "(^|;)orvalt_jobs=")
    set_property(GLOBAL APPEND PROPERTY JOB_POOLS ${pool})
  endif()
endfunction()

function(orvalt_set_job_pool)
  if(NOT CMAKE_GENERATOR MATCHES "Ninja")
    # Other generators run one job unless told otherwise, and know no pools.
    return()
  endif()
  if(ORVALT_COMPILE_JOBS STREQUAL "" AND NOT PROJECT_IS_TOP_LEVEL
     AND (CMAKE_JOB_POOL_COMPILE OR CMAKE_JOB_POOL_LINK))
    message(STATUS "orvalt: compiles in the job pools of the project that embeds it "
                   "(${CMAKE_JOB_POOL_COMPILE} ${CMAKE_JOB_POOL_LINK})")
    return()
  endif()

  cmake_host_system_information(RESULT memory QUERY TOTAL_PHYSICAL_MEMORY)
  orvalt_job_pool_size(jobs "${memory}")
  # Compile and link jobs share the pool: a link of the library runs beside the compile jobs.
  set_property(GLOBAL PROPERTY ORVALT_JOB_POOL orvalt_jobs=${jobs})
  orvalt_declare_job_pool()
  if(NOT PROJECT_IS_TOP_LEVEL)
    cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL orvalt_declare_job_pool)
  endif()
  set(CMAKE_JOB_POOL_COMPILE orvalt_jobs PARENT_SCOPE)
  set(CMAKE_JOB_POOL_LINK orvalt_jobs PARENT_SCOPE)
  message(STATUS "${jobs_MESSAGE}")
endfunction()

orvalt_set_job_pool()
