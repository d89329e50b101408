/*
 * Holds one reference on the object behind a handle; destruction or an assignment over it gives
 * that reference back, and a move hands it on.
 */
#include "platform/win32/user_object.h"

#include <utility>

namespace plat::win32 {

UserObject::UserObject(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type)
    : status_(ObReferenceObjectByHandle(handle, access, type, UserMode, &body_, nullptr)) {}

UserObject::~UserObject() {
    if (body_) ObDereferenceObject(body_);
}

// The source loses its body but keeps its status, so test it with operator bool.
UserObject::UserObject(UserObject&& other) noexcept
    : body_(std::exchange(other.body_, nullptr)), status_(other.status_) {}

UserObject& UserObject::operator=(UserObject&& other) noexcept {
    if (this != &other) {
        if (body_) ObDereferenceObject(body_);
        body_ = std::exchange(other.body_, nullptr);
        status_ = other.status_;
    }
    return *this;
}

POBJECT_TYPE UserObject::Type() const {
    return body_ ? ObGetObjectType(body_) : nullptr;
}

}  // namespace plat::win32
