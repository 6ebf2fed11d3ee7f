# Properties of single archive tests, set once ctest knows the discovered tests (this file
# follows the discovery in the folder's TEST_INCLUDE_FILES). Each of these deflates 4 GiB:
# a writer's Zip64 records and the 32-bit size field of RUDez can only be met past 4 GiB. They
# take the lock of the end-to-end tests that move gigabytes (tests/e2e/heavytests.cmake), so
# that no two of them share the machine's cores and disk, and three times the usual time:
# on a machine busy enough to make them that slow they fail for nothing else.
set_tests_properties(
  Zip64.AFourGiBSourceIsReadWholeByUnzipAndPython
  RUDez.AFileThatGrewPastFourGiBSinceItWasQueuedFailsTheRun
  PROPERTIES TIMEOUT 900 RESOURCE_LOCK ondrel_gibibytes)
