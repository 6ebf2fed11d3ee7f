/*
 * Maps the program's file error codes to description texts and turns errno values into those
 * codes. A table of text pointers, indexed by code plus one, is built once on first use. The Linux
 * block of errno texts for codes 691 to 814 goes in first, then the kFixedTexts rows, and last
 * kWindowsTexts is dealt out in ascending code order to every Windows code whose slot is still
 * null. vxFileErrorText reads that table and falls back to kUnexpected. vxFileErrorFromErrno uses
 * a switch for errno values that share a code with fixed rows, and offset arithmetic into the
 * Linux block for the rest.
 */
#include "vxfileerror.h"

#include <array>
#include <cerrno>
#include <iterator>

namespace {

// Returned for codes outside VXFE_FAILED to VXFE_LAST and for codes whose slot stayed null, so
// vxFileErrorText never returns null.
char const* const kUnexpected = "Unexpected error code";

// Codes whose text does not follow from their block.
struct CodeText {
    // The program's error code, from -1 up; buildTextTable writes the row's text at slot code + 1.
    int code;
    // Points at a string literal with static storage, so the table can keep the pointer for the
    // life of the program. Some texts keep %1 or %2 placeholders, which nothing here fills in.
    char const* text;
};

// Written after the Linux block and before kWindowsTexts is dealt out. Because these slots are
// then no longer null, the dealing loop skips them, so a Windows code listed here keeps its own
// text and uses up no entry of kWindowsTexts. Rows are keyed by code, not position, so their order
// in the array does not change the table. Codes -1, 0, 2 to 8, 13, 118, 121, 159 to 161 and 163
// have no other source of text.
const CodeText kFixedTexts[] = {
    {-1, "Operation failed or undefined error"},
    {0, "Operation success"},
    {2, "Unix : File/directory not found"},
    {4, "Unix : filedes is bad."},
    {5, "Unix : Too many symbolic links encountered while traversing the path."},
    {6, "Unix : Bad address."},
    {7, "Unix : Out of memory (i.e. kernel memory)."},
    {8, "Unix : O_NONBLOCK | O_WRONLY is set, the named file is a FIFO and no process has the "
        "file open for reading. Or, the file is a device special file and no corresponding "
        "device exists."},
    {13, "Access is denied."},
    {52, "Win: The specified path name is invalid.\n"
         "Linux: Pathname refers to a directory and the access requested involved writing."},
    {86, "Win : The configuration registry key cannot be written."},
    {118, "The directory is not empty."},
    {121, "The directory name is invalid."},
    {159, "The file exists."},
    {160, "The volume for a file was externally altered and the opened file is no longer "
          "valid."},
    {161, "The system cannot find the file specified."},
    {163, "The file name or extension is too long."},

    // Windows rows that several codes share.
    {9, "Win : The endpoint mapper database could not be created."},
    {10, "Win : The operation cannot be performed."},
    {34, "Win : The operating system cannot run this application program."},
    {139, "Win : The operating system cannot run this application program."},
    {154, "Win : The operating system cannot run %1."},
    {187, "Win : The operating system cannot run %1."},
    {245, "Win : The operating system cannot run %1."},
    {246, "Win : The operating system cannot run %1."},
    {250, "Win : The operating system cannot run %1."},
    {264, "Win : The operating system cannot run %1."},
    {277, "Win : The operating system cannot run %1."},
    {278, "Win : The operating system cannot run %1."},
    {299, "Win : The operating system cannot run %1."},
    {460, "Win : The operating system cannot run %1."},
    {338, "Win : The system cannot find message for message number 0x%1 in message file for %2."},
    {381, "Win : Insufficient system resources exist to complete the requested service."},
    {392, "Win : Insufficient system resources exist to complete the requested service."},
    {422, "Win : Insufficient system resources exist to complete the requested service."},
    {423, "Win : Insufficient quota to complete the requested service."},
    {577, "Win : Insufficient quota to complete the requested service."},
    {690, "Win : Incompatible version of the RPC stub."},
    {815, "Win : The indicated device requires reinitialization due to hardware errors."},
    {818, "Win : The device is not connected."},
};

// The Linux block, codes 691 to 814 in errno order; null where the code has no text.
const char* const kUnixTexts[] = {
    "Unix : Operation not permitted.",
    nullptr, // 692: ENOENT maps to 161
    "Unix : No process matches the specified process ID.",
    "Unix : Operation was interrupted by a system call.",
    "Unix : I/O error.",
    "Unix : Argument list too long.",
    "Unix : Invalid executable file format.",
    "Unix : There are no child processes.",
    "Unix : Resource temporarily unavailable.",
    "Unix : Permission denied, the file permissions do not allow the attempted operation.",
    "Unix : Block device required.",
    "Unix : Requested device or resource is busy.",
    "Unix : File exists, an existing file was specified in a context where it only makes sense "
    "to specify a new file.",
    "Unix : Invalid cross-device link.",
    "Unix : The wrong type of device was given to a function that expects a particular sort of "
    "device.",
    "Unix : A file that isn't a directory was specified when a directory is required.",
    nullptr, // 707: EISDIR maps to 52
    "Unix : Invalid argument.",
    "Unix : There are too many distinct file openings in the entire system.",
    "Unix : The current process has too many files open and can't open anymore",
    "Unix : Inappropriate I/O control operation.",
    "Unix : Text file busy.",
    "Unix : File is to large to this system.",
    "Unix : No space left on device.",
    "Unix : Invalid seek operation.",
    "Unix : Read-only file system.",
    "Unix : Too many links; the link count of a single file would become too large.",
    "Unix : Broken pipe, there is no process reading from the other end of a pipe.",
    "Unix : Numerical argument out of domain.",
    "Unix : Numerical result out of range.",
    "Deadlock avoided, allocating a system resource would have resulted in a deadlock "
    "situation.",
    "Unix : File name too long.",
    "Unix : No file lock available.",
    "Unix : Function not supported in this implementation.",
    "Unix : Directory not empty, where an empty directory was expected.",
    "Unix : No message of desired type.",
    "Unix : Identifier removed.",
    "Unix : Channel number out of range.",
    "Unix : Level 2 not synchronized.",
    "Unix : Level 3 halted.",
    "Unix : Level 3 reset.",
    "Unix : Link number out of range.",
    "Unix : Protocol driver not attached.",
    "Unix : No CSI structure available.",
    "Unix : Level 2 halted.",
    "Unix : Invalid exchange.",
    "Unix : Invalid request descriptor",
    "Unix : Exchange full.",
    "Unix : No anode.",
    "Unix : Invalid request code.",
    "Unix : Invalid slot.",
    "Unix : Bad font file format.",
    "Unix : Device not a stream.",
    "Unix : No data available.",
    "Unix : Timer expired.",
    "Unix : Out of streams resources",
    "Unix : Machine is not on the network.",
    "Unix : Package not installed.",
    "Unix : Object is remote.",
    "Unix : Link has been severed.",
    "Unix : Advertise error.",
    "Unix : Srmount error.",
    "Unix : Communication error on send",
    "Unix : Protocol error.",
    "Unix : Multihop attempted.",
    "Unix : RFS specific error.",
    "Unix : Bad message.",
    "Unix : Value too large for defined data type.",
    "Unix : Name not unique on network.",
    "Unix : File descriptor in bad state.",
    "Unix : Remote address changed.",
    "Unix : Can not access a needed shared library.",
    "Unix : Accessing a corrupted shared library.",
    "Unix : .lib section in a.out corrupted",
    "Unix : Attempting to link in too many shared libraries",
    "Unix : Cannot exec a shared library directly",
    "Unix : Invalid or incomplete multibyte or wide character",
    "Unix : Interrupted system call should be restarted.",
    "Unix : Streams pipe error.",
    "Unix : The file quota system is confused because there are too many users.",
    "Unix :  A file that isn't a socket was specified when a socket is required.",
    "Unix : No default destination address was set for the socket.",
    "Unix : The size of a message sent on a socket was larger than the supported maximum size.",
    "Unix : The socket type does not support the requested communications protocol.",
    "Unix : You specified a socket option that doesn't make sense for the particular protocol "
    "being used by the socket",
    "Unix : The socket domain does not support the requested communications protocol.",
    "Unix : The socket type is not supported.",
    "Unix : The operation you requested is not supported.",
    "Unix : The socket communications protocol family you requested is not supported.",
    "Unix : The address family specified for a socket is not supported.",
    "Unix : The requested socket address is already in use.",
    "Unix : The requested socket address is not available.",
    "Unix : A socket operation failed because the network was down.",
    "Unix : A socket operation failed because the subnet containing the remote host was "
    "unreachable",
    "Unix : A network connection was reset because the remote host crashed.",
    "Unix : A network connection was aborted locally.",
    "Unix : Connection reset by peer.",
    "Unix : The kernel's buffers for I/O operations are all in use.",
    "Unix : You tried to connect a socket that is already connected.",
    "Unix : Transport endpoint is not connected, the socket is not connected to anything.",
    "Unix : The socket has already been shut down.",
    "Unix : Too many references: cannot splice.",
    "Unix : Connection timed out.",
    "Unix : Connection refused.",
    "Unix : The remote host for a requested network connection is down.",
    "Unix : The remote host for a requested network connection is not reachable.",
    "Unix : An operation is already in progress on an object that has non-blocking mode "
    "selected.",
    "Unix : An operation that cannot complete immediately was initiated on an object that has "
    "non-blocking mode selected.",
    "Unix : Stale NFS file handle.",
    "Unix : Structure needs cleaning.",
    "Unix : Not a XENIX named type file.",
    "Unix : No XENIX semaphores available.",
    "Unix : Is a named type file.",
    "Unix : Remote I/O error.",
    "Unix : Disk quota exceeded.",
    "Unix : No medium found.",
    "Unix : Wrong medium type.",
    "Unix : The operation was canceled before the operation was finished.",
    "Unix : Required key not available.",
    "Unix : Key has expired.",
    "Unix : Key has been revoked.",
    "Unix : Key was rejected by service",
    "Unix : Robust mutexes: Owner died.",
    "Unix : robust mutexes: State not recoverable.",
};
// Ties the block's length to the 124 codes from 691 to 814. This keeps buildTextTable's writes at
// 691 + i inside the block, and an added or lost row stops the build instead of shifting every
// later text onto the wrong code.
static_assert(std::size(kUnixTexts) == 814 - 691 + 1);

// Joins its argument to the prefix by literal concatenation, so each entry stays a single string
// literal; the macro takes only literals and is undefined again right after the table.
#define WIN(text) "Win : " text

// The remaining Windows texts. Nothing depends on which description a code carries; they
// are handed out in ascending code order to the block's codes that have no row above.
const char* const kWindowsTexts[] = {
    WIN("Incorrect function."),
    WIN("The system cannot find the path specified."),
    WIN("The system cannot open the file."),
    WIN("The handle is invalid."),
    WIN("The storage control blocks were destroyed."),
    WIN("Not enough memory resources are available to process this command."),
    WIN("The storage control block address is invalid."),
    WIN("The environment is incorrect."),
    WIN("An attempt was made to load a program with an incorrect format."),
    WIN("The access code is invalid."),
    WIN("The data is invalid."),
    WIN("Not enough memory resources are available to complete this operation."),
    WIN("The system cannot find the drive specified."),
    WIN("The directory cannot be removed."),
    WIN("The system cannot move the file to a different disk drive."),
    WIN("There are no more files."),
    WIN("The media is write protected."),
    WIN("The system cannot find the device specified."),
    WIN("The device is not ready."),
    WIN("The device does not recognize the command."),
    WIN("Data error (cyclic redundancy check)."),
    WIN("The program issued a command but the command length is incorrect."),
    WIN("The drive cannot locate a specific area or track on the disk."),
    WIN("The specified disk or diskette cannot be accessed."),
    WIN("The drive cannot find the sector requested."),
    WIN("The printer is out of paper."),
    WIN("The system cannot write to the specified device."),
    WIN("The system cannot read from the specified device."),
    WIN("A device attached to the system is not functioning."),
    WIN("The process cannot access the file because it is being used by another process."),
    WIN("The process cannot access the file because another process has locked a portion of the "
        "file."),
    WIN("The wrong diskette is in the drive. Insert %2 (Volume Serial Number: %3) into drive %1."),
    WIN("Too many files opened for sharing."),
    WIN("Reached the end of the file."),
    WIN("The disk is full."),
    WIN("The request is not supported."),
    WIN("Windows cannot find the network path. Verify that the network path is correct and the "
        "destination computer is not busy or turned off."),
    WIN("You were not connected because a duplicate name exists on the network."),
    WIN("The network path was not found."),
    WIN("The network is busy."),
    WIN("The specified network resource or device is no longer available."),
    WIN("The network BIOS command limit has been reached."),
    WIN("A network adapter hardware error occurred."),
    WIN("The specified server cannot perform the requested operation."),
    WIN("An unexpected network error occurred."),
    WIN("The remote adapter is not compatible."),
    WIN("The printer queue is full."),
    WIN("Space to store the file waiting to be printed is not available on the server."),
    WIN("Your file waiting to be printed was deleted."),
    WIN("The specified network name is no longer available."),
    WIN("Network access is denied."),
    WIN("The network resource type is not correct."),
    WIN("The network name cannot be found."),
    WIN("The name limit for the local computer network adapter card was exceeded."),
    WIN("The network BIOS session limit was exceeded."),
    WIN("The remote server has been paused or is in the process of being started."),
    WIN("No more connections can be made to this remote computer at this time because there are "
        "already as many connections as the computer can accept."),
    WIN("The specified printer or disk device has been paused."),
    WIN("The directory or file cannot be created."),
    WIN("Fail on INT 24."),
    WIN("Storage to process this request is not available."),
    WIN("The local device name is already in use."),
    WIN("The specified network password is not correct."),
    WIN("The parameter is incorrect."),
    WIN("A write fault occurred on the network."),
    WIN("The system cannot start another process at this time."),
    WIN("Cannot create another system semaphore."),
    WIN("The exclusive semaphore is owned by another process."),
    WIN("The semaphore is set and cannot be closed."),
    WIN("The semaphore cannot be set again."),
    WIN("Cannot request exclusive semaphores at interrupt time."),
    WIN("The previous ownership of this semaphore has ended."),
    WIN("Insert the diskette for drive %1."),
    WIN("The program stopped because an alternate diskette was not inserted."),
    WIN("The disk is in use or locked by another process."),
    WIN("The pipe has been ended."),
    WIN("The system cannot open the device or file specified."),
    WIN("The file name is too long."),
    WIN("There is not enough space on the disk."),
    WIN("No more internal file identifiers available."),
    WIN("The target internal file identifier is incorrect."),
    WIN("The IOCTL call made by the application program is not correct."),
    WIN("The verify-on-write switch parameter value is not correct."),
    WIN("The system does not support the command requested."),
    WIN("This function is not supported on this system."),
    WIN("The semaphore timeout period has expired."),
    WIN("The data area passed to a system call is too small."),
    WIN("The filename, directory name, or volume label syntax is incorrect."),
    WIN("The system call level is not correct."),
    WIN("The disk has no volume label."),
    WIN("The specified module could not be found."),
    WIN("The specified procedure could not be found."),
    WIN("There are no child processes to wait for."),
    WIN("The %1 application cannot be run in Win32 mode."),
    WIN("Attempt to use a file handle to an open disk partition for an operation other than raw "
        "disk I/O."),
    WIN("An attempt was made to move the file pointer before the beginning of the file."),
    WIN("The file pointer cannot be set on the specified device or file."),
    WIN("A JOIN or SUBST command cannot be used for a drive that contains previously joined "
        "drives."),
    WIN("An attempt was made to use a JOIN or SUBST command on a drive that has already been "
        "joined."),
    WIN("An attempt was made to use a JOIN or SUBST command on a drive that has already been "
        "substituted."),
    WIN("The system tried to delete the JOIN of a drive that is not joined."),
    WIN("The system tried to delete the substitution of a drive that is not substituted."),
    WIN("The system tried to join a drive to a directory on a joined drive."),
    WIN("The system tried to substitute a drive to a directory on a substituted drive."),
    WIN("The system tried to join a drive to a directory on a substituted drive."),
    WIN("The system tried to SUBST a drive to a directory on a joined drive."),
    WIN("The system cannot perform a JOIN or SUBST at this time."),
    WIN("The system cannot join or substitute a drive to or for a directory on the same drive."),
    WIN("The directory is not a subdirectory of the root directory."),
    WIN("The path specified is being used in a substitute."),
    WIN("Not enough resources are available to process this command."),
    WIN("The path specified cannot be used at this time."),
    WIN("An attempt was made to join or substitute a drive for which a directory on the drive is "
        "the target of a previous substitute."),
    WIN("System trace information was not specified in your CONFIG.SYS file, or tracing is "
        "disallowed."),
    WIN("The number of specified semaphore events for DosMuxSemWait is not correct."),
    WIN("DosMuxSemWait did not execute; too many semaphores are already set."),
    WIN("The DosMuxSemWait list is not correct."),
    WIN("The volume label you entered exceeds the label character limit of the target file "
        "system."),
    WIN("Cannot create another thread."),
    WIN("The recipient process has refused the signal."),
    WIN("The segment is already discarded and cannot be locked."),
    WIN("The segment is already unlocked."),
    WIN("The address for the thread ID is not correct."),
    WIN("One or more arguments are not correct."),
    WIN("The specified path is invalid."),
    WIN("A signal is already pending."),
    WIN("No more threads can be created in the system."),
    WIN("Unable to lock a region of a file."),
    WIN("The requested resource is in use."),
    WIN("A lock request was not outstanding for the supplied cancel region."),
    WIN("The file system does not support atomic changes to the lock type."),
    WIN("The system detected a segment number that was not correct."),
    WIN("Cannot create a file when that file already exists."),
    WIN("The flag passed is not correct."),
    WIN("The specified system semaphore name was not found."),
    WIN("The system could not find the environment option that was entered."),
    WIN("No process in the command subtree has a signal handler."),
    WIN("The filename or extension is too long."),
    WIN("The ring 2 stack is in use."),
    WIN("The global filename characters, * or ?, are entered incorrectly or too many global "
        "filename characters are specified."),
    WIN("The signal being posted is not correct."),
    WIN("The signal handler cannot be set."),
    WIN("The segment is locked and cannot be reallocated."),
    WIN("Too many dynamic-link modules are attached to this program or dynamic-link module."),
    WIN("Cannot nest calls to LoadModule."),
    WIN("This version of %1 is not compatible with the version of Windows you're running."),
    WIN("The image file %1 is signed, unable to modify."),
    WIN("The image file %1 is strong signed, unable to modify."),
    WIN("This file is checked out or locked for editing by another user."),
    WIN("The file must be checked out before saving changes."),
    WIN("The file type being saved or retrieved has been blocked."),
    WIN("The file size exceeds the limit allowed and cannot be saved."),
    WIN("Operation did not complete successfully because the file contains a virus or potentially "
        "unwanted software."),
    WIN("The pipe is local."),
    WIN("The pipe state is invalid."),
    WIN("All pipe instances are busy."),
    WIN("The pipe is being closed."),
    WIN("No process is on the other end of the pipe."),
    WIN("More data is available."),
    WIN("The session was canceled."),
    WIN("The specified extended attribute name was invalid."),
    WIN("The extended attributes are inconsistent."),
    WIN("The wait operation timed out."),
    WIN("No more data is available."),
    WIN("The copy functions cannot be used."),
    WIN("The extended attributes did not fit in the buffer."),
    WIN("The extended attribute file on the mounted file system is corrupt."),
    WIN("The extended attribute table file is full."),
    WIN("The specified extended attribute handle is invalid."),
    WIN("The mounted file system does not support extended attributes."),
    WIN("Attempt to release mutex not owned by caller."),
    WIN("Too many posts were made to a semaphore."),
    WIN("Only part of a ReadProcessMemory or WriteProcessMemory request was completed."),
    WIN("The oplock request is denied."),
    WIN("An invalid oplock acknowledgment was received by the system."),
    WIN("The volume is too fragmented to complete this operation."),
    WIN("The file cannot be opened because it is in the process of being deleted."),
    WIN("Short name settings may not be changed on this volume due to the global registry "
        "setting."),
    WIN("Short names are not enabled on this volume."),
    WIN("The security stream for the given volume is in an inconsistent state."),
    WIN("A requested file lock operation cannot be processed due to an invalid byte range."),
    WIN("The subsystem needed to support the image type is not present."),
    WIN("The specified file already has a notification GUID associated with it."),
    WIN("An invalid exception handler routine has been detected."),
    WIN("Duplicate privileges were specified for the token."),
    WIN("No ranges for the specified operation were able to be processed."),
    WIN("Operation is not allowed on a file system internal file."),
    WIN("The physical resources of this disk have been exhausted."),
    WIN("The token representing the data is invalid."),
    WIN("The device does not support the command feature."),
    WIN("The scope specified was not found."),
    WIN("The Central Access Policy specified is not defined on the target machine."),
    WIN("The Central Access Policy obtained from Active Directory is invalid."),
    WIN("The device is unreachable."),
    WIN("The target device has insufficient resources to complete the operation."),
    WIN("A data integrity checksum error occurred. Data in the file stream is corrupt."),
    WIN("An attempt was made to modify both a KERNEL and normal Extended Attribute (EA) in the "
        "same operation."),
    WIN("Device does not support file-level TRIM."),
    WIN("The command specified a data offset that does not align to the device's "
        "granularity/alignment."),
    WIN("The command specified an invalid field in its parameter list."),
    WIN("An operation is currently in progress with the device."),
    WIN("An attempt was made to send down the command via an invalid path to the target device."),
    WIN("The command specified a number of descriptors that exceeded the maximum supported by the "
        "device."),
    WIN("Scrub is disabled on the specified file."),
    WIN("The storage device does not provide redundancy."),
    WIN("An operation is not supported on a resident file."),
    WIN("An operation is not supported on a compressed file."),
    WIN("An operation is not supported on a directory."),
    WIN("The specified copy of the requested data could not be read."),
    WIN("No action was taken as a system reboot is required."),
    WIN("The shutdown operation failed."),
    WIN("The restart operation failed."),
    WIN("The maximum number of sessions has been reached."),
    WIN("The thread is already in background processing mode."),
    WIN("The thread is not in background processing mode."),
    WIN("The process is already in background processing mode."),
    WIN("The process is not in background processing mode."),
    WIN("Attempt to access invalid address."),
    WIN("Arithmetic result exceeded 32 bits."),
    WIN("There is a process on other end of the pipe."),
    WIN("Waiting for a process to open the other end of the pipe."),
    WIN("Application verifier has found an error in the current process."),
    WIN("An error occurred in the ABIOS subsystem."),
    WIN("A warning occurred in the WX86 subsystem."),
    WIN("An error occurred in the WX86 subsystem."),
    WIN("An attempt was made to cancel or set a timer that has an associated APC and the subject "
        "thread is not the thread that originally set the timer."),
    WIN("Unwind exception code."),
    WIN("An invalid or unaligned stack was encountered during an unwind operation."),
    WIN("An invalid unwind target was encountered during an unwind operation."),
    WIN("Invalid Object Attributes specified to NtCreatePort or invalid Port Attributes specified "
        "to NtConnectPort."),
    WIN("Length of message passed to NtRequestPort or NtRequestWaitReplyPort was longer than the "
        "maximum message allowed by the port."),
    WIN("An attempt was made to lower a quota limit below the current usage."),
    WIN("An attempt was made to attach to a device that was already attached to another device."),
    WIN("An attempt was made to execute an instruction at an unaligned address and the host system "
        "does not support unaligned instruction references."),
    WIN("Profiling not started."),
    WIN("Profiling not stopped."),
    WIN("The passed ACL did not contain the minimum required information."),
    WIN("The number of active profiling objects is at the maximum and no more may be started."),
    WIN("Used to indicate that an operation cannot continue without blocking for I/O."),
    WIN("Indicates that a thread attempted to terminate itself by default and it was the last "
        "thread in the current process."),
    WIN("A malformed function table was encountered during an unwind operation."),
    WIN("Indicates that an attempt was made to grow an LDT by setting its size, or that the size "
        "was not an even number of selectors."),
    WIN("Indicates that the starting value for the LDT information was not an integral multiple of "
        "the selector size."),
    WIN("Indicates that the user supplied an invalid descriptor when trying to set up Ldt "
        "descriptors."),
    WIN("Indicates a process has too many threads to perform the requested action."),
    WIN("An attempt was made to operate on a thread within a specific process, but the thread "
        "specified is not in the process specified."),
    WIN("Page file quota was exceeded."),
    WIN("The Netlogon service cannot start because another Netlogon service running in the domain "
        "conflicts with the specified role."),
    WIN("The SAM database on a Windows Server is significantly out of synchronization with the "
        "copy on the Domain Controller."),
    WIN("The NtCreateFile API failed."),
    WIN("{Privilege Failed} The I/O permissions for the process could not be changed."),
    WIN("{Application Exit by CTRL+C} The application terminated as a result of a CTRL+C."),
    WIN("{Missing System File} The required system file %hs is bad or missing."),
    WIN("{Application Error} The exception %s (0x%08lx) occurred in the application at location "
        "0x%08lx."),
    WIN("{Application Error} The application was unable to start correctly (0x%lx). Click OK to "
        "close the application."),
    WIN("{Unable to Create Paging File} The creation of the paging file %hs failed (%d). The "
        "requested size was %ld."),
    WIN("{No Paging File Specified} No paging file was specified in the system configuration."),
    WIN("{EXCEPTION} A real-mode application issued a floating-point instruction and "
        "floating-point hardware is not present."),
    WIN("An event pair synchronization operation was performed using the thread specific "
        "client/server event pair object, but no event pair object was associated with the "
        "thread."),
    WIN("A Windows Server has an incorrect configuration."),
    WIN("An illegal character was encountered."),
    WIN("The Unicode character is not defined in the Unicode character set installed on the "
        "system."),
    WIN("The paging file cannot be created on a floppy diskette."),
    WIN("The system BIOS failed to connect a system interrupt to the device or bus for which the "
        "device is connected."),
    WIN("This operation is only allowed for the Primary Domain Controller of the domain."),
    WIN("An attempt was made to acquire a mutant such that its maximum count would have been "
        "exceeded."),
    WIN("A volume has been accessed for which a file system driver is required that has not yet "
        "been loaded."),
    WIN("{Registry File Failure} The registry cannot load the hive (file): %hs or its log or "
        "alternate. It is corrupt, absent, or not writable."),
    WIN("{Unexpected Failure in DebugActiveProcess} An unexpected failure occurred while "
        "processing a DebugActiveProcess API request."),
    WIN("{Fatal System Error} The %hs system process terminated unexpectedly with a status of "
        "0x%08x (0x%08x 0x%08x). The system has been shut down."),
    WIN("{Data Not Accepted} The TDI client could not handle the data received during an "
        "indication."),
    WIN("NTVDM encountered a hard error."),
    WIN("{Cancel Timeout} The driver %hs failed to complete a cancelled I/O request in the "
        "allotted time."),
    WIN("{Reply Message Mismatch} An attempt was made to reply to an LPC message, but the thread "
        "specified by the client ID in the message was not waiting on that message."),
    WIN("{Delayed Write Failed} Windows was unable to save all the data for the file %hs. The data "
        "has been lost."),
    WIN("The parameter(s) passed to the server in the client/server shared memory window were "
        "invalid."),
    WIN("The stream is not a tiny stream."),
    WIN("The request must be handled by the stack overflow code."),
    WIN("Internal OFS status codes indicating how an allocation operation is handled."),
    WIN("The attempt to find the object found an object matching by ID on the volume but it is out "
        "of the scope of the handle used for the operation."),
    WIN("The bucket array must be grown. Retry transaction after doing so."),
    WIN("The user/kernel marshalling buffer has overflowed."),
    WIN("The supplied variant structure contains invalid data."),
    WIN("The specified buffer contains ill-formed data."),
    WIN("{Audit Failed} An attempt to generate a security audit failed."),
    WIN("The timer resolution was not previously set by the current process."),
    WIN("There is insufficient account information to log you on."),
    WIN("{Invalid DLL Entrypoint} The dynamic link library %hs is not written correctly."),
    WIN("{Invalid Service Callback Entrypoint} The %hs service is not written correctly."),
    WIN("There is an IP address conflict with another system on the network."),
    WIN("{Low On Registry Space} The system has reached the maximum size allowed for the system "
        "part of the registry."),
    WIN("A callback return system service cannot be executed when no callback is active."),
    WIN("The password provided is too short to meet the policy of your user account."),
    WIN("The policy of your user account does not allow you to change passwords too frequently."),
    WIN("You have attempted to change your password to one that you have used in the past."),
    WIN("The specified compression format is unsupported."),
    WIN("The specified hardware profile configuration is invalid."),
    WIN("The specified Plug and Play registry device path is invalid."),
    WIN("The specified quota list is internally inconsistent with its descriptor."),
    WIN("{Windows Evaluation Notification} The evaluation period for this installation of Windows "
        "has expired."),
    WIN("{Illegal System DLL Relocation} The system DLL %hs was relocated in memory. The "
        "application will not run properly."),
    WIN("{DLL Initialization Failed} The application failed to initialize because the window "
        "station is shutting down."),
    WIN("The validation process needs to continue on to the next step."),
    WIN("There are no more matches for the current index enumeration."),
    WIN("The range could not be added to the range list because of a conflict."),
    WIN("The server process is running under a SID different than that required by client."),
    WIN("A group marked use for deny only cannot be enabled."),
    WIN("{EXCEPTION} Multiple floating point faults."),
    WIN("{EXCEPTION} Multiple floating point traps."),
    WIN("The requested interface is not supported."),
    WIN("{System Standby Failed} The driver %hs does not support standby mode."),
    WIN("The system file %1 has become corrupt and has been replaced."),
    WIN("{Virtual Memory Minimum Too Low} Your system is low on virtual memory."),
    WIN("A device was removed so enumeration must be restarted."),
    WIN("{Fatal System Error} The system image %s is not properly signed."),
    WIN("Device will not start without a reboot."),
    WIN("There is not enough power to complete the requested operation."),
    WIN("The system is in the process of shutting down."),
    WIN("An attempt to remove a processes DebugPort was made, but a port was not already "
        "associated with the process."),
    WIN("This version of Windows is not compatible with the behavior version of directory forest, "
        "domain or domain controller."),
    WIN("The specified range could not be found in the range list."),
    WIN("The driver was not loaded because the system is booting into safe mode."),
    WIN("The driver was not loaded because it failed its initialization call."),
    WIN("The create operation failed because the name contained at least one mount point which "
        "resolves to a volume to which the specified device object is not attached."),
    WIN("The device object parameter is either not a valid device object or is not attached to the "
        "volume specified by the file name."),
    WIN("A Machine Check Error has occurred. Please check the system eventlog for additional "
        "information."),
    WIN("There was error [%2] processing the driver database."),
    WIN("System hive size has exceeded its limit."),
    WIN("The driver could not be loaded because a previous version of the driver is still in "
        "memory."),
    WIN("{Volume Shadow Copy Service} Please wait while the Volume Shadow Copy Service prepares "
        "volume %hs for hibernation."),
    WIN("The system has failed to hibernate (The error code is %hs). Hibernation will be disabled "
        "until the system is restarted."),
    WIN("The password provided is too long to meet the policy of your user account."),
    WIN("The requested operation could not be completed due to a file system limitation."),
    WIN("An assertion failure has occurred."),
    WIN("An error occurred in the ACPI subsystem."),
    WIN("WOW Assertion Error."),
    WIN("A device is missing in the system BIOS MPS table. This device will not be used."),
    WIN("A translator failed to translate resources."),
    WIN("A IRQ translator failed to translate resources."),
    WIN("Driver %2 returned invalid ID for a child device (%3)."),
    WIN("{Kernel Debugger Awakened} the system debugger was awakened by an interrupt."),
    WIN("{Handles Closed} Handles to objects have been automatically closed as a result of the "
        "requested operation."),
    WIN("{Too Much Information} The specified access control list (ACL) contained more information "
        "than was expected."),
    WIN("{Media Changed} The media may have changed."),
    WIN("The create operation stopped after reaching a symbolic link."),
    WIN("A long jump has been executed."),
    WIN("The Plug and Play query operation was not successful."),
    WIN("A frame consolidation has been executed."),
    WIN("{Registry Hive Recovered} Registry hive (file): %hs was corrupted and it has been "
        "recovered. Some data might have been lost."),
    WIN("Debugger did not handle the exception."),
    WIN("Debugger will reply later."),
    WIN("Debugger cannot provide handle."),
    WIN("Access to the extended attribute was denied."),
    WIN("The I/O operation has been aborted because of either a thread exit or an application "
        "request."),
    WIN("Overlapped I/O event is not in a signaled state."),
    WIN("Overlapped I/O operation is in progress."),
    WIN("Invalid access to memory location."),
    WIN("Error performing inpage operation."),
    WIN("Recursion too deep; the stack overflowed."),
    WIN("The window cannot act on the sent message."),
    WIN("Cannot complete this function."),
    WIN("Invalid flags."),
    WIN("The volume does not contain a recognized file system."),
    WIN("The volume for a file has been externally altered so that the opened file is no longer "
        "valid."),
    WIN("The requested operation cannot be performed in full-screen mode."),
    WIN("An attempt was made to reference a token that does not exist."),
    WIN("The configuration registry database is corrupt."),
    WIN("The configuration registry key is invalid."),
    WIN("The configuration registry key could not be opened."),
    WIN("The configuration registry key could not be read."),
    WIN("One of the files in the registry database had to be recovered by use of a log or "
        "alternate copy. The recovery was successful."),
    WIN("The registry is corrupted."),
    WIN("An I/O operation initiated by the registry failed unrecoverably."),
    WIN("The system has attempted to load or restore a file into the registry, but the specified "
        "file is not in a registry file format."),
    WIN("Illegal operation attempted on a registry key that has been marked for deletion."),
    WIN("System could not allocate the required space in a registry log."),
    WIN("Cannot create a symbolic link in a registry key that already has subkeys or values."),
    WIN("Cannot create a stable subkey under a volatile parent key."),
    WIN("A notify change request is being completed and the information is not being returned in "
        "the caller's buffer."),
    WIN("A stop control has been sent to a service that other running services are dependent on."),
    WIN("The requested control is not valid for this service."),
    WIN("The service did not respond to the start or control request in a timely fashion."),
    WIN("A thread could not be created for the service."),
    WIN("The service database is locked."),
    WIN("An instance of the service is already running."),
    WIN("The account name is invalid or does not exist, or the password is invalid for the account "
        "name specified."),
    WIN("The service cannot be started, either because it is disabled or because it has no enabled "
        "devices associated with it."),
    WIN("Circular service dependency was specified."),
    WIN("The specified service does not exist as an installed service."),
    WIN("The service cannot accept control messages at this time."),
    WIN("The service has not been started."),
    WIN("The service process could not connect to the service controller."),
    WIN("An exception occurred in the service when handling the control request."),
    WIN("The database specified does not exist."),
    WIN("The service has returned a service-specific error code."),
    WIN("The process terminated unexpectedly."),
    WIN("The dependency service or group failed to start."),
    WIN("The service did not start due to a logon failure."),
    WIN("After starting, the service hung in a start-pending state."),
    WIN("The specified service database lock is invalid."),
    WIN("The specified service has been marked for deletion."),
    WIN("The specified service already exists."),
    WIN("The system is currently running with the last-known-good configuration."),
    WIN("The dependency service does not exist or has been marked for deletion."),
    WIN("The current boot has already been accepted for use as the last-known-good control set."),
    WIN("No attempts to start the service have been made since the last boot."),
    WIN("The name is already in use as either a service name or a service display name."),
    WIN("The account specified for this service is different from the account specified for other "
        "services running in the same process."),
    WIN("Failure actions can only be set for Win32 services, not for drivers."),
    WIN("This service runs in the same process as the service control manager."),
    WIN("No recovery program has been configured for this service."),
    WIN("The executable program that this service is configured to run in does not implement the "
        "service."),
    WIN("This service cannot be started in Safe Mode."),
    WIN("The physical end of the tape has been reached."),
    WIN("A tape access reached a filemark."),
    WIN("The beginning of the tape or a partition was encountered."),
    WIN("A tape access reached the end of a set of files."),
    WIN("No more data is on the tape."),
    WIN("Tape could not be partitioned."),
    WIN("When accessing a new tape of a multivolume partition, the current block size is "
        "incorrect."),
    WIN("Tape partition information could not be found when loading a tape."),
    WIN("Unable to lock the media eject mechanism."),
    WIN("Unable to unload the media."),
    WIN("The media in the drive may have changed."),
    WIN("The I/O bus was reset."),
    WIN("No media in drive."),
    WIN("No mapping for the Unicode character exists in the target multi-byte code page."),
    WIN("A dynamic link library (DLL) initialization routine failed."),
    WIN("A system shutdown is in progress."),
    WIN("Unable to abort the system shutdown because no shutdown was in progress."),
    WIN("The request could not be performed because of an I/O device error."),
    WIN("No serial device was successfully initialized. The serial driver will unload."),
    WIN("Unable to open a device that was sharing an interrupt request (IRQ) with other devices."),
    WIN("A serial I/O operation was completed by another write to the serial port."),
    WIN("A serial I/O operation completed because the timeout period expired."),
    WIN("No ID address mark was found on the floppy disk."),
    WIN("Mismatch between the floppy disk sector ID field and the floppy disk controller track "
        "address."),
    WIN("The floppy disk controller reported an error that is not recognized by the floppy disk "
        "driver."),
    WIN("The floppy disk controller returned inconsistent results in its registers."),
    WIN("While accessing the hard disk, a recalibrate operation failed, even after retries."),
    WIN("While accessing the hard disk, a disk operation failed even after retries."),
    WIN("While accessing the hard disk, a disk controller reset was needed, but even that failed."),
    WIN("Physical end of tape encountered."),
    WIN("Not enough server memory resources are available to process this command."),
    WIN("A potential deadlock condition has been detected."),
    WIN("The base address or the file offset specified does not have the proper alignment."),
    WIN("An attempt to change the system power state was vetoed by another application or driver."),
    WIN("The system BIOS failed an attempt to change the system power state."),
    WIN("An attempt was made to create more links on a file than the file system supports."),
    WIN("The specified program requires a newer version of Windows."),
    WIN("The specified program is not a Windows or MS-DOS program."),
    WIN("Cannot start more than one instance of the specified program."),
    WIN("The specified program was written for an earlier version of Windows."),
    WIN("One of the library files needed to run this application is damaged."),
    WIN("No application is associated with the specified file for this operation."),
    WIN("An error occurred in sending the command to the application."),
    WIN("One of the library files needed to run this application cannot be found."),
    WIN("The current process has used all of its system allowance of handles for Window Manager "
        "objects."),
    WIN("The message can be used only with synchronous operations."),
    WIN("The indicated source element has no media."),
    WIN("The indicated destination element already contains media."),
    WIN("The indicated element does not exist."),
    WIN("The indicated element is part of a magazine that is not present."),
    WIN("The device has indicated that cleaning is required before further operations are "
        "attempted."),
    WIN("The device has indicated that its door is open."),
    WIN("Element not found."),
    WIN("There was no match for the specified key in the index."),
    WIN("The property set specified does not exist on the object."),
    WIN("The point passed to GetMouseMovePoints is not in the buffer."),
    WIN("The tracking (workstation) service is not running."),
    WIN("The Volume ID could not be found."),
    WIN("Unable to remove the file to be replaced."),
    WIN("Unable to move the replacement file to the file to be replaced. The file to be replaced "
        "has retained its original name."),
    WIN("Unable to move the replacement file to the file to be replaced. The file to be replaced "
        "has been renamed using the backup name."),
    WIN("The volume change journal is being deleted."),
    WIN("The volume change journal is not active."),
    WIN("A file was found, but it may not be the correct file."),
    WIN("The journal entry has been deleted from the journal."),
    WIN("The specified device name is invalid."),
    WIN("The device is not currently connected but it is a remembered connection."),
    WIN("The local device name has a remembered connection to another network resource."),
    WIN("The network path was either typed incorrectly, does not exist, or the network provider is "
        "not currently available."),
    WIN("The specified network provider name is invalid."),
    WIN("Unable to open the network connection profile."),
    WIN("The network connection profile is corrupted."),
    WIN("Cannot enumerate a noncontainer."),
    WIN("An extended error has occurred."),
    WIN("The format of the specified group name is invalid."),
    WIN("The format of the specified computer name is invalid."),
    WIN("The format of the specified event name is invalid."),
    WIN("The format of the specified domain name is invalid."),
    WIN("The format of the specified service name is invalid."),
    WIN("The format of the specified network name is invalid."),
    WIN("The format of the specified share name is invalid."),
    WIN("The format of the specified password is invalid."),
    WIN("The format of the specified message name is invalid."),
    WIN("The format of the specified message destination is invalid."),
    WIN("Multiple connections to a server or shared resource by the same user, using more than one "
        "user name, are not allowed."),
    WIN("An attempt was made to establish a session to a network server, but there are already too "
        "many sessions established to that server."),
    WIN("The workgroup or domain name is already in use by another computer on the network."),
    WIN("The network is not present or not started."),
    WIN("The operation was canceled by the user."),
    WIN("The requested operation cannot be performed on a file with a user-mapped section open."),
    WIN("The remote computer refused the network connection."),
    WIN("The network connection was gracefully closed."),
    WIN("The network transport endpoint already has an address associated with it."),
    WIN("An address has not yet been associated with the network endpoint."),
    WIN("An operation was attempted on a nonexistent network connection."),
    WIN("An invalid operation was attempted on an active network connection."),
    WIN("The network location cannot be reached."),
    WIN("No service is operating at the destination network endpoint on the remote system."),
    WIN("The request was aborted."),
    WIN("The network connection was aborted by the local system."),
    WIN("The operation could not be completed. A retry should be performed."),
    WIN("A connection to the server could not be made because the limit on the number of "
        "concurrent connections for this account has been reached."),
    WIN("Attempting to log in during an unauthorized time of day for this account."),
    WIN("The account is not authorized to log in from this station."),
    WIN("The network address could not be used for the operation requested."),
    WIN("The service is already registered."),
    WIN("The specified service does not exist."),
    WIN("The operation being requested was not performed because the user has not been "
        "authenticated."),
    WIN("The operation being requested was not performed because the user has not logged on to the "
        "network."),
    WIN("Continue with work in progress."),
    WIN("An attempt was made to perform an initialization operation when initialization has "
        "already been completed."),
    WIN("No more local devices."),
    WIN("The specified site does not exist."),
    WIN("A domain controller with the specified name already exists."),
    WIN("This operation is supported only when you are connected to the server."),
    WIN("The group policy framework should call the extension even if there are no changes."),
    WIN("The specified user does not have a valid profile."),
    WIN("The server machine is shutting down."),
    WIN("The remote system is not available."),
    WIN("The security identifier provided is not from an account domain."),
    WIN("The security identifier provided does not have a domain component."),
    WIN("AppHelp dialog canceled thus preventing the application from starting."),
    WIN("This program is blocked by group policy."),
    WIN("A program attempt to use an invalid register value."),
    WIN("The share is currently offline or does not exist."),
    WIN("The system cannot contact a domain controller to service the authentication request."),
    WIN("The machine is locked and cannot be shut down without the force option."),
    WIN("An application-defined callback gave invalid data when called."),
    WIN("This driver has been blocked from loading."),
    WIN("A dynamic link library (DLL) referenced a module that was neither a DLL nor the process's "
        "executable image."),
    WIN("Windows cannot open this program since it has been disabled."),
    WIN("A transaction recover failed."),
    WIN("The current thread has already been converted to a fiber."),
    WIN("The current thread has already been converted from a fiber."),
    WIN("The system detected an overrun of a stack-based buffer in this application."),
    WIN("Data present in one of the parameters is more than the function can operate on."),
    WIN("An attempt to do an operation on a debug object failed because the object is in the "
        "process of being deleted."),
    WIN("An attempt to delay-load a .dll or get a function address in a delay-loaded .dll failed."),
    WIN("%1 is a 16-bit application. You do not have permissions to execute 16-bit applications."),
    WIN("Insufficient information exists to identify the cause of failure."),
    WIN("The parameter passed to a C runtime function is incorrect."),
    WIN("The operation occurred beyond the valid data length of the file."),
    WIN("The process hosting the driver for this device has been terminated."),
    WIN("An operation attempted to exceed an implementation-defined limit."),
    WIN("Either the target process, or the target thread's containing process, is a protected "
        "process."),
    WIN("The requested file operation failed because the storage quota was exceeded."),
    WIN("The requested file operation failed because the storage policy blocks that type of file."),
    WIN("A thread involved in this operation appears to be unresponsive."),
    WIN("Not all privileges or groups referenced are assigned to the caller."),
    WIN("Some mapping between account names and security IDs was not done."),
    WIN("No system quota limits are specifically set for this account."),
    WIN("No encryption key is available. A well-known encryption key was returned."),
    WIN("The password is too complex to be converted to a LAN Manager password."),
    WIN("The revision level is unknown."),
    WIN("Indicates two revision levels are incompatible."),
    WIN("This security ID may not be assigned as the owner of this object."),
    WIN("This security ID may not be assigned as the primary group of an object."),
    WIN("An attempt has been made to operate on an impersonation token by a thread that is not "
        "currently impersonating a client."),
    WIN("The group may not be disabled."),
    WIN("There are currently no logon servers available to service the logon request."),
    WIN("A specified logon session does not exist. It may already have been terminated."),
    WIN("A specified privilege does not exist."),
    WIN("A required privilege is not held by the client."),
    WIN("The name provided is not a properly formed account name."),
    WIN("The specified account already exists."),
    WIN("The specified account does not exist."),
    WIN("The specified group already exists."),
    WIN("The specified group does not exist."),
    WIN("The specified user account is not a member of the specified group account."),
    WIN("Unable to update the password. The value provided as the current password is incorrect."),
    WIN("Unable to update the password. The value provided for the new password contains values "
        "that are not allowed in passwords."),
    WIN("The user name or password is incorrect."),
    WIN("The password for this account has expired."),
    WIN("No mapping between account names and security IDs was done."),
    WIN("The access control list (ACL) structure is invalid."),
    WIN("The security ID structure is invalid."),
    WIN("The security descriptor structure is invalid."),
    WIN("The server is currently disabled."),
    WIN("The server is currently enabled."),
    WIN("The value provided was an invalid value for an identifier authority."),
    WIN("No more memory is available for security information updates."),
    WIN("Cannot open an anonymous level security token."),
    WIN("The validation information class requested was invalid."),
    WIN("The type of the token is inappropriate for its attempted use."),
    WIN("Unable to perform a security operation on an object that has no associated security."),
    WIN("The domain was in the wrong state to perform the security operation."),
    WIN("The specified domain either does not exist or could not be contacted."),
    WIN("The specified domain already exists."),
    WIN("An attempt was made to exceed the limit on the number of domains per server."),
    WIN("An internal error occurred."),
    WIN("A security descriptor is not in the right format (absolute or self-relative)."),
    WIN("A specified authentication package is unknown."),
    WIN("The logon session ID is already in use."),
    WIN("A logon request contained an invalid logon type value."),
    WIN("Unable to impersonate using a named pipe until data has been read from that pipe."),
    WIN("An internal security database corruption has been encountered."),
    WIN("Cannot perform this operation on built-in accounts."),
    WIN("Cannot perform this operation on this built-in special group."),
    WIN("Cannot perform this operation on this built-in special user."),
    WIN("The token is already in use as a primary token."),
    WIN("The specified local group does not exist."),
    WIN("The specified account name is not a member of the group."),
    WIN("The specified account name is already a member of the group."),
    WIN("The specified local group already exists."),
    WIN("The maximum number of secrets that may be stored in a single system has been exceeded."),
    WIN("The length of a secret exceeds the maximum length allowed."),
    WIN("The local security authority database contains an internal inconsistency."),
    WIN("During a logon attempt, the user's security context accumulated too many security IDs."),
    WIN("A cross-encrypted password is necessary to change a user password."),
    WIN("Too many security IDs have been specified."),
    WIN("Indicates an ACL contains no inheritable components."),
    WIN("The file or directory is corrupted and unreadable."),
    WIN("The disk structure is corrupted and unreadable."),
    WIN("There is no user session key for the specified logon session."),
    WIN("The target account name is incorrect."),
    WIN("There is a time and/or date difference between the client and server."),
    WIN("This operation cannot be performed on the current domain."),
    WIN("Invalid window handle."),
    WIN("Invalid menu handle."),
    WIN("Invalid cursor handle."),
    WIN("Invalid accelerator table handle."),
    WIN("Invalid hook handle."),
    WIN("Invalid handle to a multiple-window position structure."),
    WIN("Cannot create a top-level child window."),
    WIN("Cannot find window class."),
    WIN("Invalid window; it belongs to other thread."),
    WIN("Hot key is already registered."),
    WIN("Class already exists."),
    WIN("Class does not exist."),
    WIN("Class still has open windows."),
    WIN("Invalid index."),
    WIN("Invalid icon handle."),
    WIN("Using private DIALOG window words."),
    WIN("The list box identifier was not found."),
    WIN("No wildcards were found."),
    WIN("Thread does not have a clipboard open."),
    WIN("Hot key is not registered."),
    WIN("The window is not a valid dialog window."),
    WIN("Control ID not found."),
    WIN("Invalid message for a combo box because it does not have an edit control."),
    WIN("The window is not a combo box."),
};

#undef WIN

// 679 codes in the block, 25 of them with a row of their own.
static_assert(std::size(kWindowsTexts) == 679 - 25);

// Decides which codes receive a text from kWindowsTexts. Left out are codes 1 to 8, 13, 118, 121,
// 159 to 161, 163 and the Linux block 691 to 814. A code here that also has a kFixedTexts row
// keeps that row, because the dealing loop also requires a null slot.
bool isWindowsCode(int code) {
    // Examples: 13 gives false and 14 true, 163 false and 164 true, 691 false and 815 true. Below
    // the Linux block the ranges hold 4 + 104 + 2 + 37 + 1 + 527 = 675 codes.
    return (code >= 9 && code <= 12) || (code >= 14 && code <= 117) || code == 119 || code == 120 ||
           (code >= 122 && code <= 158) || code == 162 || (code >= 164 && code <= 690) ||
           (code >= 815 && code <= VXFE_LAST);
}

// Index: code + 1, so that -1 is slot 0.
using TextTable = std::array<char const*, VXFE_LAST + 2>;

// Fills the table in three passes whose order decides the outcome: the Linux block, then the
// kFixedTexts rows, then kWindowsTexts into the slots still null. If the Windows pass ran before
// the fixed rows, entries would be dealt to codes such as 9, 10 and 52 and then overwritten, and
// every later code would get a different text.
TextTable buildTextTable() {
    // Value-initialised, so every slot starts null. Null is what marks a code without text, both
    // for the dealing loop and for vxFileErrorText's fallback.
    TextTable table{};
    // kUnixTexts[i] belongs to code 691 + i and lands at slot 692 + i: the first entry at slot 692
    // and the last (i = 123, code 814) at slot 815. Its null entries, for codes 692 and 707, leave
    // those slots null.
    for (int i = 0; i < static_cast<int>(std::size(kUnixTexts)); ++i)
        table[691 + i + 1] = kUnixTexts[i];
    // Code -1 lands in slot 0 and code 0 in slot 1; every other row's code is likewise shifted by
    // one.
    for (const CodeText& row : kFixedTexts)
        table[row.code + 1] = row.text;
    // Position in kWindowsTexts. It advances only when an entry is placed, so no entry is skipped
    // or used twice.
    size_t next = 0;
    // Ascending order fixes which text each code gets. Codes 9 and 10 have rows, so 11 takes the
    // first entry (Incorrect function.) and 12 the second. Code 13 is not a Windows code, and 14
    // takes the third (The system cannot open the file.).
    for (int code = 1; code <= VXFE_LAST; ++code) {
        // Once next reaches the end of the list, any Windows codes left stay null and read as
        // kUnexpected.
        if (isWindowsCode(code) && table[code + 1] == nullptr && next < std::size(kWindowsTexts))
            table[code + 1] = kWindowsTexts[next++];
    }
    // Only vxFileErrorText calls this, and its static keeps the result.
    return table;
}

} // namespace

// Returns a pointer to a static literal, never null and never to be freed. Examples: 13 gives
// Access is denied., 11 gives Win : Incorrect function., and 692 gives kUnexpected because its
// Linux-block slot is null; 1 and 3 likewise have no text.
char const* vxFileErrorText(int code) {
    // Built on the first call only. C++ initialises a function-local static once, and concurrent
    // first calls wait for that one initialisation.
    static const TextTable table = buildTextTable();
    // The bounds check comes before the table is indexed, so any out-of-range int, including large
    // negatives, returns the fallback without touching the table.
    if (code < VXFE_FAILED || code > VXFE_LAST)
        return kUnexpected;
    // Offset by one, so code -1 reads slot 0.
    char const* text = table[code + 1];
    return text != nullptr ? text : kUnexpected;
}

// Returns true with the matching code, or false with code set to VXFE_FAILED when the errno value
// has no place. With Linux errno values, EPERM (1) gives 691, Unix : Operation not permitted., and
// ENOENT (2) gives 161.
bool vxFileErrorFromErrno(int error, VXFileError& code) {
    // Set before the switch so that code is defined on both return paths; the false path returns
    // without touching it again.
    code = VXFE_FAILED;
    // Assigned on every path that reaches the conversion at the end; the unmatched default path
    // returns first.
    int mapped;
    // Case labels are the <cerrno> macros, so those cases follow the platform's numbering; the
    // offset formulas in the default branch use plain numbers laid out in errno order.
    switch (error) {
    // 0 and -1 are the program's own success and failure values, passed through rather than read
    // as errno numbers.
    case 0:
        mapped = VXFE_SUCCESS;
        break;
    case -1:
        mapped = VXFE_FAILED;
        break;
    // Conditions that share a code with the other systems' texts.
    case EACCES:
        // EACCES goes to 13, Access is denied. Code 13 lies outside both the Linux block and
        // isWindowsCode, so that row is its only text.
        mapped = 13;
        break;
    // ENOENT goes to 161, The system cannot find the file specified. Its own Linux-block slot,
    // 692, is left null, so this case is the only route to a text for it.
    case ENOENT:
        mapped = 161;
        break;
    // ENXIO goes to 8, whose row describes the FIFO and missing-device conditions of this errno
    // value; 8 has no other source of text.
    case ENXIO:
        mapped = 8;
        break;
    // EBADF goes to 4, Unix : filedes is bad.
    case EBADF:
        mapped = 4;
        break;
    // ENOMEM goes to 7, Unix : Out of memory (i.e. kernel memory).
    case ENOMEM:
        mapped = 7;
        break;
    // EFAULT goes to 6, Unix : Bad address.
    case EFAULT:
        mapped = 6;
        break;
    // EEXIST goes to 159, The file exists.; isWindowsCode leaves out 159, so no Windows entry is
    // dealt to it.
    case EEXIST:
        mapped = 159;
        break;
    // ENOTDIR goes to 121, The directory name is invalid.
    case ENOTDIR:
        mapped = 121;
        break;
    // EISDIR goes to 52, whose row carries both a Windows and a Linux reading; its Linux-block
    // slot, 707, is null.
    case EISDIR:
        mapped = 52;
        break;
    // EINVAL goes to 160. Like every case in this switch it lands on a kFixedTexts row, so the
    // text never comes from the dealt-out Windows list.
    case EINVAL:
        mapped = 160;
        break;
    // EROFS goes to 86, a Windows code whose kFixedTexts row keeps it out of the dealt-out list.
    case EROFS:
        mapped = 86;
        break;
    // ENAMETOOLONG goes to 163, The file name or extension is too long.
    case ENAMETOOLONG:
        mapped = 163;
        break;
    // ENOTEMPTY goes to 118, The directory is not empty.
    case ENOTEMPTY:
        mapped = 118;
        break;
    // ELOOP goes to 5, whose row names too many symbolic links met while traversing the path.
    case ELOOP:
        mapped = 5;
        break;
    // Everything else is placed by offset into the Linux block, the offset falling by one after
    // each left-out value. With Linux errno values: EIO (5) gives 695, Unix : I/O error.; E2BIG
    // (7) gives 696; EBUSY (16) gives 16 + 688 - 2 = 702, Requested device or resource is busy.;
    // ENOMSG (42) gives 726; EBFONT (59) gives 742; 131 gives 814, the block's last entry.
    default:
        // The Linux block follows errno order, leaving out 6, 9, 12, 14, 40, 41 and 58.
        if (error >= 1 && error <= 5)
            mapped = error + 690;
        else if (error >= 7 && error <= 8)
            mapped = error + 689;
        else if (error >= 10 && error <= 38)
            mapped = error + 688 - (error >= 15 ? 2 : 0);
        else if (error >= 42 && error <= 57)
            mapped = error + 684;
        else if (error >= 59 && error <= 131)
            mapped = error + 683;
        else
            return false;
        // Reached only from the four offset branches. Values 41 and 58, values above 131, and
        // negatives other than -1 have returned false before this point.
        break;
    }
    // Every mapped value is -1, 0, a kFixedTexts code or a code from 691 to 814, so
    // vxFileErrorText finds each of them inside its table.
    code = static_cast<VXFileError>(mapped);
    return true;
}
