# Keys and signatures for the updater's tests, made with the build machine's minisign when the tests
# are built, so that every target's tests (the Windows ones under Wine, where no minisign runs)
# check the verifier against what the real tool writes. Each signature is filed under a name drawn
# from the key, the form, the signed bytes and the trusted comment; premade_keys.cpp finds it by the
# same name. The secret keys are deleted once the signatures are made.
#   cmake -DMINISIGN=<program> -DOUT=<folder> -P make_signatures.cmake
# A test that signs something new adds its case here.

if(NOT MINISIGN OR NOT OUT)
  message(FATAL_ERROR "make_signatures.cmake needs MINISIGN and OUT")
endif()
set(work ${OUT}.making)
file(REMOVE_RECURSE ${OUT} ${work})
file(MAKE_DIRECTORY ${work})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err INPUT_FILE /dev/null)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc} ${err}")
  endif()
endfunction()

foreach(key main other)
  run(${MINISIGN} -G -W -p ${work}/${key}.pub -s ${work}/${key}.sec)
endforeach()

# The name is the SHA-256 (hex) of "<key>\n<1 prehashed, 0 not>\n<SHA-256 of the bytes>\n<comment>".
set(n 0)
function(sign key bytes comment)
  math(EXPR i "${n} + 1")
  set(n ${i} PARENT_SCOPE)
  file(WRITE ${work}/file${i} "${bytes}")
  string(SHA256 bytes_hash "${bytes}")
  foreach(prehashed 1 0)
    string(SHA256 name "${key}\n${prehashed}\n${bytes_hash}\n${comment}")
    set(legacy)
    if(prehashed EQUAL 0)
      set(legacy -l)
    endif()
    run(${MINISIGN} -S -s ${work}/${key}.sec -m ${work}/file${i} -x ${work}/${name}.minisig -t "${comment}" ${legacy})
  endforeach()
endfunction()

# signature_test.cpp
string(REPEAT v 100000 vs)
sign(main "${vs}the program" "velmora 0.1.34 linux-x86_64")
sign(main "the program, version 0.1.34" "c")
sign(other "the program, version 0.1.34" "c")
sign(main "the program, version 0.1.34" "velmora 0.1.34")
string(REPEAT p 70000 ps)
sign(main "${ps}the program" "velmora 0.1.34")

# updater_test.cpp
foreach(comment "timestamp:1\tfile:velmora-0.1.33-linux-x86_64" "timestamp:1\tfile:velmora-0.1.340-linux-x86_64"
                "timestamp:1\tfile:velmora-0.1.34-windows-x86_64.exe" "velmora 0.1.34"
                "timestamp:1\tfile:velmora-0.1.34-linux-x86_64\thashed"
                "timestamp:1\tfile:velmora-0.1.34+b7-linux-x86_64.tar.gz")
  sign(main "the program as built" "${comment}")
endforeach()

file(REMOVE ${work}/main.sec ${work}/other.sec)
file(GLOB signed_files ${work}/file*)
file(REMOVE ${signed_files})
file(RENAME ${work} ${OUT})
