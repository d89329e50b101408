// File objects: a device opened by name from a process, and the clean-up and close that its last
// handle and its last reference send.
#pragma once

#include <string_view>

#include "platform/kernel/io_types.h"
#include "platform/kernel/object.h"

// The device that requests on the file go to: the top of the stack it was opened on.
PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject);

namespace plat {

// Runs the calling thread in another process for a while, as a thread attached to it would.
class ProcessContext {
  public:
    explicit ProcessContext(PEPROCESS process)
        : previous_(SetCurrentProcess(process ? process : CurrentProcess())) {}
    ~ProcessContext() { SetCurrentProcess(previous_); }
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;

  private:
    PEPROCESS previous_;
};

// Opens the device that the name reaches ("\Device\X", a link "\??\X" such as a device interface's,
// or "\\.\X") from the process: IRP_MJ_CREATE goes to the top of the device's stack on this thread, in
// that process, with the requestor mode given; on success the process gets a handle to the new file
// object (a kernel handle when mode is KernelMode). Closing the last handle sends IRP_MJ_CLEANUP in
// the process that closes it; the last reference sends IRP_MJ_CLOSE.
NTSTATUS IoOpenDevice(PEPROCESS process, std::u16string_view name, ACCESS_MASK desiredAccess,
                      KPROCESSOR_MODE mode, HANDLE* handle);
NTSTATUS IoCloseFile(PEPROCESS process, HANDLE handle, KPROCESSOR_MODE mode);
// Opens an object below an open file (the relative open of NtCreateFile): IRP_MJ_CREATE goes to the
// file's device with RelatedFileObject set to that file, which the new one holds until its own close,
// and the name as FileName; a name may carry binary parameters after its text, as kernel-streaming
// pins do.
NTSTATUS IoOpenRelative(PEPROCESS process, HANDLE related, std::u16string_view name,
                        ACCESS_MASK desiredAccess, KPROCESSOR_MODE mode, HANDLE* handle);
// Files whose requests go to a device of the driver and that have not been closed yet.
LONG IoOpenFilesOfDriver(PDRIVER_OBJECT driver);

void IoFileBoot();
void IoFileShutdown();  // file objects still alive are freed without requests

}  // namespace plat
