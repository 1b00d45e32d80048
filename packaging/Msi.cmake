# addizione_msi(FOLDER OUTPUT VERSION EPOCH): OUTPUT, the installer of FOLDER's files, by wixl
# from addizione.wxs; msibuild adds what Debian 12's wixl cannot: the folder at the end of PATH,
# where it shadows no program of the system's, and a package code of its own bytes. Tools run
# untranslated, at EPOCH.
function(addizione_msi folder output version epoch)
  foreach(tool IN ITEMS wixl msibuild faketime)
    find_program(addizione_${tool} ${tool} REQUIRED)
  endforeach()
  execute_process(COMMAND test -w /dev/shm RESULT_VARIABLE shm)
  if(shm)
    message(FATAL_ERROR "faketime keeps its clock in /dev/shm, which is not writable here: no MSI.")
  endif()
  # The upgrade code stays the same for every release; the product code is the version's.
  set(upgrade A92C3953-25E1-4112-B1E4-33E29CAFEC43)
  string(UUID product NAMESPACE ${upgrade} NAME "product ${version}" TYPE SHA1 UPPER)
  # ARPSIZE, for the installed programs list: the files' KiB, as Wine counts none itself.
  file(SIZE "${folder}/addizione.exe" program)
  file(SIZE "${folder}/README.md" readme)
  file(SIZE "${folder}/NOTICES.txt" notices)
  math(EXPR kib "(${program} + ${readme} + ${notices} + 1023) / 1024")
  set(run "${CMAKE_COMMAND}" -E env --unset=LANGUAGE LC_ALL=C.UTF-8 FAKETIME_FMT=%s
          "${addizione_faketime}" -f ${epoch})
  execute_process(
    COMMAND ${run} "${addizione_wixl}" --arch x64 -D Version=${version} -D ProductCode={${product}}
            -D UpgradeCode={${upgrade}} -D Size=${kib} -o "${output}"
            "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/addizione.wxs"
    WORKING_DIRECTORY "${folder}" COMMAND_ERROR_IS_FATAL ANY)
  # =-*: set on install and removed on removal, in the machine's environment; [~]: what was there,
  # so that only the folder is added and removed.
  file(WRITE "${output}.idt" "Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\n"
       "Environment\tEnvironment\nPATH\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n")
  set(insert "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES")
  set(summary -s "addizione ${version}" "the addizione authors" "x64\;1033")
  execute_process(
    COMMAND ${run} "${addizione_msibuild}" "${output}" -i "${output}.idt"
            -q "${insert} ('RemoveEnvironmentStrings', 3300)"
            -q "${insert} ('WriteEnvironmentStrings', 5200)"
            ${summary} {00000000-0000-0000-0000-000000000000} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${output}.idt")
  file(SHA256 "${output}" sum)
  string(UUID package NAMESPACE ${upgrade} NAME "package ${sum}" TYPE SHA1 UPPER)
  execute_process(COMMAND ${run} "${addizione_msibuild}" "${output}" ${summary} {${package}}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()
