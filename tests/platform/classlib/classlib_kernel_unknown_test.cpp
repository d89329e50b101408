// KernelUnknown: the reference count, the outer IUnknown and the non-delegating QueryInterface.
#include "platform/classlib/kernel_unknown.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Checks how KernelUnknown counts references and answers interface queries, first standing alone
// and then as the base of an object with its own interface. Counter sends its three IUnknown
// methods to OuterUnknown() and compares its own IID in the non-delegating query before asking the
// base. With a null outer both routes end at the same count; with an Outer they part, which shows
// in ReferenceCount() and Outer::references. Allocations carry one pool tag, so the outstanding
// count for that tag shows whether the last release freed the memory.
constexpr ULONG kTag = plat::PoolTag("KUnk");
// {0A5C1D2E-3F40-4B5C-8D6E-7F8091A2B3C4}
constexpr IID IID_Counter = {0x0A5C1D2E, 0x3F40, 0x4B5C, {0x8D, 0x6E, 0x7F, 0x80, 0x91, 0xA2, 0xB3, 0xC4}};

struct ICounter : IUnknown {
    virtual int Next() = 0;
};

class Counter : public ICounter, public KernelUnknown {
  public:
    explicit Counter(PUNKNOWN outer, bool* destroyed) : KernelUnknown(outer), m_destroyed(destroyed) {}
    // Deletion happens inside the last release, so the flag lives in the test and must outlive the
    // object.
    ~Counter() override { *m_destroyed = true; }

    NTSTATUS QueryInterface(REFIID iid, PVOID* object) override {
        return OuterUnknown()->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return OuterUnknown()->AddRef(); }
    ULONG Release() override { return OuterUnknown()->Release(); }
    int Next() override { return ++m_value; }

    NTSTATUS NonDelegatingQueryInterface(REFIID iid, PVOID* object) override {
        if (IsEqualGUID(iid, IID_Counter)) {
            *object = static_cast<ICounter*>(this);
            // Counts through the outer unknown, because the caller will release the ICounter
            // pointer by that same route.
            AddRef();
            return STATUS_SUCCESS;
        }
        return KernelUnknown::NonDelegatingQueryInterface(iid, object);
    }

  private:
    bool* m_destroyed;
    int m_value = 0;
};

class KernelUnknownTest : public plat::test::KernelTest {};

TEST_F(KernelUnknownTest, AnswersOnlyIUnknownAndDeletesAtTheLastRelease) {
    bool destroyed = false;
    auto* plain = new (NonPagedPool, kTag) KernelUnknown(nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plat::PoolOutstandingCount(kTag), 1u);
    PVOID unknown = reinterpret_cast<PVOID>(1);
    // The new object has no reference yet; this query takes the first, which is why the count
    // below is 1.
    EXPECT_EQ(plain->NonDelegatingQueryInterface(IID_IUnknown, &unknown), STATUS_SUCCESS);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(plain->ReferenceCount(), 1);
    // Non-null on purpose: the null check below then proves that a refused query clears the
    // output.
    PVOID other = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(plain->NonDelegatingQueryInterface(IID_Counter, &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(plain->ReferenceCount(), 1);
    // The IUnknown it gave is the non-delegating one: its Release is the object's.
    auto* asUnknown = static_cast<PUNKNOWN>(unknown);
    EXPECT_EQ(asUnknown->AddRef(), 2u);
    EXPECT_EQ(asUnknown->Release(), 1u);
    EXPECT_EQ(asUnknown->Release(), 0u);
    EXPECT_EQ(plat::PoolOutstandingCount(kTag), 0u);

    auto* counter = new (NonPagedPool, kTag) Counter(nullptr, &destroyed);
    PVOID object;
    ASSERT_EQ(counter->NonDelegatingQueryInterface(IID_Counter, &object), STATUS_SUCCESS);
    auto* icounter = static_cast<ICounter*>(object);
    EXPECT_EQ(icounter->Next(), 1);
    EXPECT_EQ(icounter->QueryInterface(IID_IUnknown, &unknown), STATUS_SUCCESS);  // through itself as outer
    EXPECT_EQ(counter->ReferenceCount(), 2);
    static_cast<PUNKNOWN>(unknown)->Release();
    EXPECT_FALSE(destroyed);
    icounter->Release();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(plat::PoolOutstandingCount(kTag), 0u);
}

// An outer object that counts for the aggregate, as a port does for its miniport.
struct Outer : IUnknown {
    NTSTATUS QueryInterface(REFIID, PVOID* object) override {
        *object = this;
        ++references;
        return STATUS_SUCCESS;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    int references = 1;
};

TEST_F(KernelUnknownTest, AnAggregatedObjectDelegatesToItsOuterUnknown) {
    Outer outer;
    bool destroyed = false;
    auto* counter = new (NonPagedPool, kTag) Counter(&outer, &destroyed);
    EXPECT_EQ(counter->OuterUnknown(), &outer);
    // Takes the inner count from 0 to 1, so that the matching NonDelegatingRelease is the one that
    // deletes the object.
    counter->NonDelegatingAddRef();
    counter->AddRef();  // the outer's count, not the inner one
    EXPECT_EQ(outer.references, 2);
    EXPECT_EQ(counter->ReferenceCount(), 1);
    counter->Release();
    EXPECT_EQ(counter->NonDelegatingRelease(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(outer.references, 1);
}

TEST_F(KernelUnknownTest, NoObjectWhenThePoolIsExhausted) {
    // new itself returns null here, so a caller has to test the pointer before using it.
    plat::PoolFailTag(kTag, 1);
    EXPECT_EQ(new (NonPagedPool, kTag) KernelUnknown(nullptr), nullptr);
}

}  // namespace
