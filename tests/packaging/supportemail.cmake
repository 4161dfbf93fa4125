# A placeholder support address must stop a release build and a package, and
# nothing else: configures fresh trees and reads what configure and cpack say.
file(REMOVE_RECURSE "${WORK_DIR}")

function(configure name build_type email out_status out_output)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}/${name}" -G "${GENERATOR}"
                -DCMAKE_BUILD_TYPE=${build_type} -DPLENMOOR_SUPPORT_EMAIL=${email} -DBUILD_TESTING=OFF
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_status} "${status}" PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(refusal "'help@plenmoor\\.example',[ \n]+a[ \n]+placeholder")

configure(release Release help@plenmoor.example status output)
if(status EQUAL 0 OR NOT output MATCHES "${refusal}")
    message(FATAL_ERROR "A Release build took the placeholder address (${status}):\n${output}")
endif()

# Only the end of the address counts.
configure(release-real Release help@example.org status output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "A Release build refused a real address (${status}):\n${output}")
endif()

# A development build may keep it, but no package is made from one.
configure(debug Debug help@plenmoor.example status output)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "A Debug build refused the placeholder address (${status}):\n${output}")
endif()
execute_process(COMMAND "${CMAKE_CPACK_COMMAND}" -G DEB WORKING_DIRECTORY "${WORK_DIR}/debug"
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0 OR NOT output MATCHES "${refusal}")
    message(FATAL_ERROR "cpack packaged the placeholder address (${status}):\n${output}")
endif()
file(GLOB packages "${WORK_DIR}/debug/*.deb")
if(packages)
    message(FATAL_ERROR "cpack left a package: ${packages}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
