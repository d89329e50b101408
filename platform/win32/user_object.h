// The object behind a handle of the calling process, referenced as a user-mode caller may reference it
// (its type and the access its handle grants are checked). Used by the user-mode layer itself.
#pragma once

#include "platform/kernel/object.h"

namespace plat::win32 {

class UserObject {
  public:
    UserObject() = default;
    // A null type takes an object of any type.
    UserObject(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type);
    ~UserObject();
    UserObject(UserObject&& other) noexcept;
    UserObject& operator=(UserObject&& other) noexcept;
    UserObject(const UserObject&) = delete;
    UserObject& operator=(const UserObject&) = delete;

    NTSTATUS Status() const { return status_; }
    explicit operator bool() const { return body_ != nullptr; }
    template <typename T>
    T* As() const {
        return static_cast<T*>(body_);
    }
    POBJECT_TYPE Type() const;

  private:
    void* body_ = nullptr;
    NTSTATUS status_ = STATUS_INVALID_HANDLE;
};

}  // namespace plat::win32
