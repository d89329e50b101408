#include "tests/dx610/control_client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/kernel/io_file.h"
#include "platform/kernel/io_interface.h"
#include "platform/kernel/io_request.h"
#include "shared/control_interface.h"

namespace dx610::test {

ControlClient::ControlClient(bool is32Bit, ACCESS_MASK access) : is32Bit_(is32Bit) {
    process_ = plat::PsCreateSimProcess(is32Bit ? "panel32.exe" : "panel.exe", is32Bit);
    const std::vector<std::u16string> interfaces = plat::IoEnabledDeviceInterfaces(ControlInterfaceClassGuid);
    if (interfaces.empty()) {
        openStatus_ = STATUS_OBJECT_NAME_NOT_FOUND;
        return;
    }
    openStatus_ = plat::IoOpenDevice(process_, interfaces.front(), access, UserMode, &device_);
}

ControlClient::~ControlClient() {
    CloseDevice();
    {
        plat::ProcessContext in(process_);
        for (auto& [handle, body] : objects_) plat::ObCloseHandle(handle, UserMode);
    }
    for (auto& [handle, body] : objects_) ObDereferenceObject(body);
    plat::PsTerminateSimProcess(process_);
    ObDereferenceObject(process_);
}

void ControlClient::CloseDevice() {
    if (NT_SUCCESS(openStatus_)) plat::IoCloseFile(process_, device_, UserMode);
    openStatus_ = STATUS_INVALID_HANDLE;
}

ControlReply ControlClient::Send(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    ControlReply reply{STATUS_UNSUCCESSFUL, 0, std::vector<uint8_t>(outputLength)};
    reply.status = plat::IoDeviceControl(process_, device_, code, input.empty() ? nullptr : input.data(),
                                         static_cast<ULONG>(input.size()),
                                         outputLength ? reply.output.data() : nullptr, outputLength,
                                         &reply.information);
    reply.output.resize(std::min<size_t>(reply.information, outputLength));
    return reply;
}

ControlReply ControlClient::SendPair(uint32_t code, uint32_t first, uint32_t second) {
    std::vector<uint8_t> input = BytesOf(first);
    const std::vector<uint8_t> more = BytesOf(second);
    input.insert(input.end(), more.begin(), more.end());
    return Send(code, input);
}

HANDLE ControlClient::CreateEvent(ACCESS_MASK access) {
    auto* event = static_cast<PKEVENT>(plat::ObCreateObject(*ExEventObjectType, sizeof(KEVENT)));
    KeInitializeEvent(event, SynchronizationEvent, FALSE);
    HANDLE handle = nullptr;
    EXPECT_EQ(plat::ObInsertHandle(process_, event, access, false, &handle), STATUS_SUCCESS);
    objects_.emplace_back(handle, event);
    return handle;
}

HANDLE ControlClient::CreateSemaphore() {
    auto* semaphore = static_cast<PKSEMAPHORE>(plat::ObCreateObject(*ExSemaphoreObjectType, sizeof(KSEMAPHORE)));
    KeInitializeSemaphore(semaphore, 0, 1000);
    HANDLE handle = nullptr;
    EXPECT_EQ(plat::ObInsertHandle(process_, semaphore, SEMAPHORE_ALL_ACCESS, false, &handle), STATUS_SUCCESS);
    objects_.emplace_back(handle, semaphore);
    return handle;
}

bool ControlClient::TakeEvent(HANDLE event) {
    auto* body = static_cast<PKEVENT>(Body(event));
    return body && KeResetEvent(body) != 0;
}

LONG ControlClient::EventReferences(HANDLE event) {
    void* body = Body(event);
    return body ? plat::ObGetReferenceCount(body) : 0;
}

std::vector<uint8_t> ControlClient::HandleBytes(HANDLE handle, size_t size) const {
    // Widened to 64 bits first, so that a size of 4 keeps the low half.
    const auto value = static_cast<uint64_t>(reinterpret_cast<ULONG_PTR>(handle));
    std::vector<uint8_t> bytes = BytesOf(value);
    bytes.resize(size);
    return bytes;
}

void* ControlClient::Body(HANDLE handle) {
    for (auto& [h, body] : objects_)
        if (h == handle) return body;
    ADD_FAILURE() << "no object of this client";
    return nullptr;
}

}  // namespace dx610::test
