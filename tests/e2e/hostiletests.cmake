# Properties of the hostile crowds' tests (hostilebudget_e2e_test.cpp, built in the plain build
# only), set once ctest knows the discovered tests. Every crowd holds hundreds of MiB: the lock
# of the tests that move gigabytes (heavytests.cmake), and their time.
set_tests_properties(
  Table/Crowded.TheVictimIsAnsweredInFullAndTheCrowdPays/0
  Table/Crowded.TheVictimIsAnsweredInFullAndTheCrowdPays/1
  Table/Crowded.TheVictimIsAnsweredInFullAndTheCrowdPays/2
  HostileBudget.AnOriginHoldingEightLargeMessagesLeavesAnothersLargeReplyWhole
  HostileBudget.RepliesNeverReadAreGivenUpAndTheirMemoryComesBack
  PROPERTIES TIMEOUT 900 RESOURCE_LOCK ondrel_gibibytes)
# The replies nobody reads fill the kernel's socket buffers with about 2 GiB, past the point
# where the kernel holds back every socket of the machine (tcp_mem's pressure, 1.5 GiB on a
# machine of 24 GB): a test beside it had a send of a few KiB wait 30 s for nothing. It runs
# alone.
set_tests_properties(
  HostileBudget.RepliesNeverReadAreGivenUpAndTheirMemoryComesBack
  PROPERTIES RUN_SERIAL TRUE)
