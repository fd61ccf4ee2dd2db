/*
 * A scriptable device list for tests. Every member takes the one mutex, so a test can set devices
 * and the default on one thread while the code under test lists them on another. inputDevices
 * counts its calls, and listCalls reads that count.
 */
#include "platform/audio/FakeAudioDeviceList.h"

namespace kelvara {

std::vector<AudioDeviceInfo> FakeAudioDeviceList::inputDevices()
{
    std::lock_guard lock(mutex_);
    ++listCalls_;
    return devices_;
}

std::optional<AudioDeviceId> FakeAudioDeviceList::defaultInputDevice()
{
    std::lock_guard lock(mutex_);
    return default_;
}

void FakeAudioDeviceList::setChangeHandler(ChangeHandler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void FakeAudioDeviceList::setDevices(std::vector<AudioDeviceInfo> devices)
{
    std::lock_guard lock(mutex_);
    devices_ = std::move(devices);
}

void FakeAudioDeviceList::setDefaultDevice(std::optional<AudioDeviceId> id)
{
    std::lock_guard lock(mutex_);
    default_ = id;
}

void FakeAudioDeviceList::emitChange()
{
    // The handler is copied under the lock and called after it is released, so a handler that
    // calls back into this list, for example inputDevices, does not block on the non-recursive
    // mutex.
    ChangeHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (handler)
        handler();
}

int FakeAudioDeviceList::listCalls() const
{
    std::lock_guard lock(mutex_);
    return listCalls_;
}

} // namespace kelvara
