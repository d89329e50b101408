// Inside the outside client's interface: the object that the client holds and the port's commands.
#pragma once

#include "platform/classlib/kernel_unknown.h"
#include "usb-driver/audio/host_interface.h"

// The main table first, then the reference-counting part, then the port; null once the device is gone.
class HostInterfaceObject final : public IHostInterface, public KernelUnknown {
  public:
    explicit HostInterfaceObject(HostPort* port);

    NTSTATUS ForwardQueryInterface(REFIID iid, PVOID* object) override;
    ULONG ForwardAddRef() override;
    ULONG ForwardRelease() override;
    NTSTATUS HostInterfaceCommand(ULONG code, ULONG argument, PVOID record) override;
    NTSTATUS SetHostNotify(HostNotifyCallback notify, HostBlockCallback block, PVOID context) override;

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override;

    // Waits for a command in progress; later ones find no port. PASSIVE_LEVEL.
    void Detach();

  private:
    KMUTEX m_mutex;
    HostPort* m_port;
};

// A started device that is not asleep.
bool HostPortUsable(HostPort& port);
// One command; the caller holds the object's mutex. PASSIVE_LEVEL.
NTSTATUS RunHostCommand(HostPort& port, ULONG code, ULONG argument, PVOID record);
NTSTATUS SetHostPortNotify(HostPort& port, HostNotifyCallback notify, HostBlockCallback block, PVOID context);
// At removal, with the engine already stopped: the buffers go, MIDI stops.
void ReleaseHostPort(HostPort& port);
// The MIDI commands.
void GetHostMidiPorts(HostMidiPortRecord& record);
void OpenHostMidi(HostPort& port, HostMidiOpenRecord& record);
void SetHostMidiInput(HostPort& port, UCHAR on);
