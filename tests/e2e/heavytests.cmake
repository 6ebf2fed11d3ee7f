# Properties of single end-to-end tests, set once ctest knows the discovered tests (this file
# follows the discovery in the folder's TEST_INCLUDE_FILES). The tests that move gigabytes
# through the agent take one lock, so that no two of them share the machine's cores and disk,
# and the time their in-test waits allow (kSlowMs of archives_e2e_test.cpp, patienceMs of the
# five uploads in badpeers_e2e_test.cpp, the bad-peer table's bounds times sanitizerSlowdown):
# on a machine busy enough to make them that slow they fail for nothing else. The bad-peer
# rows 8 to 11 are those that hold hundreds of MiB of messages (in the order of the table), and
# so does every row of the heavy owner's table; of the honest-use table, the rows at full size
# (0, 3 and 6: replies of 750 and 600 MiB, a burst of 600 MiB of uploads). The hostile crowds
# take the lock in hostiletests.cmake.
set_tests_properties(
  ArchivesE2E.AnEntryPastFourGiBListsAndExtractsWhole
  ArchivesKilled.AKilledExtractionLeavesOnlyTheOldFile
  Budget.UploadsThatStopOneAnotherAreAllAnswered
  Budget.OwnersComingOneAfterAnotherStopAtTheCeiling
  Table/Burst.AnOwnersBurstOfWholeMessagesIsAnsweredAndItsMemoryComesBack/0
  Table/Burst.AnOwnersBurstOfWholeMessagesIsAnsweredAndItsMemoryComesBack/1
  Table/BadPeer.OthersAreAnsweredMeanwhileAndMemoryComesBack/8
  Table/BadPeer.OthersAreAnsweredMeanwhileAndMemoryComesBack/9
  Table/BadPeer.OthersAreAnsweredMeanwhileAndMemoryComesBack/10
  Table/BadPeer.OthersAreAnsweredMeanwhileAndMemoryComesBack/11
  Table/HeavyOwner.ABystandersUploadsAreAnsweredInFullBesideIt/0
  Table/HeavyOwner.ABystandersUploadsAreAnsweredInFullBesideIt/1
  Table/HeavyOwner.ABystandersUploadsAreAnsweredInFullBesideIt/2
  Table/HeavyOwner.ABystandersUploadsAreAnsweredInFullBesideIt/3
  Table/HonestUse.EveryReplyArrivesWholeAndEveryConnectionStaysOpen/0
  Table/HonestUse.EveryReplyArrivesWholeAndEveryConnectionStaysOpen/3
  Table/HonestUse.EveryReplyArrivesWholeAndEveryConnectionStaysOpen/6
  PROPERTIES TIMEOUT 900 RESOURCE_LOCK ondrel_gibibytes)
