// The registry: keys and values through the Zw routines and the run-time library, failure injection,
// and the file that keeps a machine's settings.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/registry.h"
#include "platform/kernel/registry_file.h"
#include "platform/kernel/rtl_registry.h"
#include "tests/support/kernel_fixture.h"

namespace {

// Drives the registry from three sides: the Zw routines on handles, the run-time library's
// table-driven queries, and the helpers that read and write by path. Many tests set values through
// the helpers and read them back through one of the kernel interfaces, or the other way round, so
// the sides must agree on one tree. The later tests save that tree to a text file and load it
// again, checking both the content and the refusal of damaged files. Keys start out absent, so a
// test creates what it needs first.
const char kParameters[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610\\Parameters";
// Must name the same key as kParameters. The helpers take that UTF-8 path and the kernel routines
// this UTF-16 one, and the tests write through one and read through the other.
const char16_t kParametersName[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610\\Parameters";

class RegistryTest : public plat::test::KernelTest {
  protected:
    void TearDown() override {
        // A test may have made a simulated client current, and a failed ASSERT leaves it without
        // undoing that.
        plat::SetCurrentProcess(nullptr);
        KernelTest::TearDown();
    }

    // Opens, or with create makes, the key and returns the status unchecked, so tests can expect
    // failures. With a root handle the name is relative to that key. The name is taken by value to
    // give UNICODE_STRING a writable buffer that lives through the call. The disposition is filled
    // in only when creating.
    static NTSTATUS OpenKey(std::u16string name, HANDLE* key, HANDLE root = nullptr,
                            ULONG* disposition = nullptr, bool create = false,
                            ULONG attributes = OBJ_CASE_INSENSITIVE) {
        // Lengths are in bytes and leave out the terminator: "Parameters" has 10 characters and
        // gives 20.
        UNICODE_STRING string{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                              name.data()};
        OBJECT_ATTRIBUTES oa;
        InitializeObjectAttributes(&oa, &string, attributes, root, nullptr);
        if (create)
            return ZwCreateKey(key, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_NON_VOLATILE, disposition);
        return ZwOpenKey(key, KEY_READ, &oa);
    }
    static NTSTATUS CreateKey(std::u16string name, HANDLE* key, HANDLE root = nullptr,
                              ULONG* disposition = nullptr) {
        return OpenKey(std::move(name), key, root, disposition, true);
    }
    static NTSTATUS SetDword(HANDLE key, const char16_t* name, DWORD value) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, name);
        return ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof value);
    }
};

TEST_F(RegistryTest, CreateMakesOneLevelAndOpenFindsItWithoutCase) {
    HANDLE service, parameters, again;
    ULONG disposition = 0;
    // Creating a key does not create the levels above it, so the path has to be built one key at a
    // time, as the next calls do.
    EXPECT_EQ(CreateKey(kParametersName, &parameters),
              STATUS_OBJECT_NAME_NOT_FOUND);  // its parent does not exist yet
    ASSERT_EQ(CreateKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610", &service, nullptr,
                        &disposition),
              STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    ASSERT_EQ(CreateKey(u"Parameters", &parameters, service, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    // Names are compared without case, so this opens the key made above instead of adding a second
    // one, and the disposition tells the two outcomes apart.
    ASSERT_EQ(CreateKey(u"PARAMETERS", &again, service, &disposition), STATUS_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(ZwClose(again), STATUS_SUCCESS);

    EXPECT_EQ(OpenKey(u"\\registry\\machine\\system\\currentcontrolset\\services\\dx610\\parameters", &again),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(again), STATUS_SUCCESS);
    EXPECT_EQ(OpenKey(u"Missing", &again, service), STATUS_OBJECT_NAME_NOT_FOUND);
    // A name relative to a root handle may not begin with a backslash.
    EXPECT_EQ(OpenKey(u"\\Parameters", &again, service), STATUS_OBJECT_PATH_SYNTAX_BAD);
    // The doubled backslash leaves an empty component in the middle of the path, which is refused
    // before any key is looked for under that name.
    EXPECT_EQ(OpenKey(u"Parameters\\\\x", &again, service), STATUS_OBJECT_NAME_INVALID);
    EXPECT_TRUE(plat::RegistryKeyExists(kParameters));
    ZwClose(parameters);
    ZwClose(service);
}

TEST_F(RegistryTest, HandlesAreKernelHandlesUnlessOpenedInAUserProcess) {
    HANDLE key;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key), STATUS_SUCCESS);
    // The mask covers bits 31 to 63, and all of them must be set: that is how a kernel handle is
    // told from a process's own.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(key) & 0xFFFFFFFF80000000u, 0xFFFFFFFF80000000u);
    ZwClose(key);

    PEPROCESS client = plat::PsCreateSimProcess("client.exe", false);
    plat::SetCurrentProcess(client);
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key), STATUS_SUCCESS);
    // Opened with a user process current and no OBJ_KERNEL_HANDLE, so the handle belongs to the
    // client's table and has a small value.
    EXPECT_LT(reinterpret_cast<uintptr_t>(key), 0x80000000u);
    EXPECT_EQ(plat::ObHandleCount(client), 1u);
    // The first handle is still open in the client's table. A count that stays at 1 therefore
    // shows that OBJ_KERNEL_HANDLE put this one elsewhere.
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key, nullptr, nullptr, false,
                      OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE),
              STATUS_SUCCESS);
    EXPECT_EQ(plat::ObHandleCount(client), 1u);
    ZwClose(key);
    // Ends the client while the first handle is still in its table, since key now holds the kernel
    // handle's value.
    plat::PsTerminateSimProcess(client);
    plat::SetCurrentProcess(nullptr);
    ObDereferenceObject(client);
}

TEST_F(RegistryTest, QueryValueFollowsTheBufferRules) {
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "AsioBufferSize", 1024));
    HANDLE key;
    ASSERT_EQ(OpenKey(kParametersName, &key), STATUS_SUCCESS);
    // Spelled in lower case on purpose: the value is found all the same, and the full information
    // below must return the stored spelling.
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"asiobuffersize");
    // 14 characters of two bytes each.
    const ULONG nameBytes = 28;

    // fixed is the size of the members in front of the variable part and full the size of the
    // whole answer. For the full class the name ends at 20 + 28 = 48, where the 4 data bytes
    // follow, so 52 in all; the partial class needs 12 + 4 = 16 and the basic one 12 + 28 = 40.
    struct Class {
        KEY_VALUE_INFORMATION_CLASS infoClass;
        ULONG fixed;
        ULONG full;
    };
    for (Class c :
         {Class{KeyValuePartialInformation, 12, 12 + 4}, Class{KeyValueBasicInformation, 12, 12 + nameBytes},
          Class{KeyValueFullInformation, 20, 48 + 4}}) {
        struct Size {
            ULONG length;
            NTSTATUS expected;
        };
        // Steps over both borders. Below fixed nothing is written; from fixed up to one less than
        // full the fixed part is filled and the status warns of missing data; from full on the
        // query succeeds. For the partial class that means 0 and 11, then 12 and 15, then 16 and
        // 24.
        for (Size s : {Size{0, STATUS_BUFFER_TOO_SMALL}, Size{c.fixed - 1, STATUS_BUFFER_TOO_SMALL},
                       Size{c.fixed, STATUS_BUFFER_OVERFLOW}, Size{c.full - 1, STATUS_BUFFER_OVERFLOW},
                       Size{c.full, STATUS_SUCCESS}, Size{c.full + 8, STATUS_SUCCESS}}) {
            // The longest length tried is 52 + 8 = 60, so buffer[s.length] is still inside the
            // array and can show a write past the end.
            alignas(8) UCHAR buffer[96];
            std::memset(buffer, 0xEE, sizeof buffer);
            ULONG result = 0;
            EXPECT_EQ(ZwQueryValueKey(key, &name, c.infoClass, buffer, s.length, &result), s.expected)
                << c.infoClass << " with " << s.length;
            // The size needed is reported on failure too, which is what lets a caller ask with
            // length 0 and then allocate.
            EXPECT_EQ(result, c.full) << c.infoClass << " with " << s.length;
            EXPECT_EQ(buffer[s.length], 0xEE) << "wrote past the buffer";
            if (s.expected == STATUS_BUFFER_TOO_SMALL) {
                EXPECT_EQ(buffer[0], 0xEE) << "wrote into a too small buffer";
                continue;
            }
            ULONG type;
            // The type stands at offset 4 in all three structures, so one read serves them all. It
            // must be there even when the answer was cut short.
            std::memcpy(&type, buffer + 4, sizeof type);
            EXPECT_EQ(type, REG_DWORD);
        }
    }

    alignas(8) UCHAR buffer[64];
    ULONG result;
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    auto* partial = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    DWORD value;
    std::memcpy(&value, partial->Data, sizeof value);
    EXPECT_EQ(partial->DataLength, 4u);
    EXPECT_EQ(value, 1024u);
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    auto* full = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(full->NameLength, nameBytes);
    EXPECT_EQ(std::u16string(full->Name, full->NameLength / 2), u"AsioBufferSize");  // the stored spelling
    // The data is found through DataOffset, counted from the start of the structure, because it
    // comes after a name of varying length.
    std::memcpy(&value, buffer + full->DataOffset, sizeof value);
    EXPECT_EQ(value, 1024u);

    UNICODE_STRING missing = RTL_CONSTANT_STRING(u"MidiOnlyMode");
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(RegistryTest, EnumerationGivesSubkeysByNameAndValuesInOrder) {
    // Created out of alphabetical order, so the sorted result cannot come from the order of
    // creation.
    for (const char* name : {"zeta", "Alpha", "mid"})
        ASSERT_TRUE(plat::RegistryCreateKeyPath(std::string(kParameters) + "\\" + name));
    // Values must come back in the order they were set, not sorted as the subkeys are.
    for (const char* name : {"Second", "First", "Third"})
        ASSERT_TRUE(plat::RegistrySetDword(kParameters, name, 1));
    HANDLE key;
    ASSERT_EQ(OpenKey(kParametersName, &key), STATUS_SUCCESS);
    alignas(8) UCHAR buffer[128];
    ULONG result;
    std::vector<std::u16string> subkeys, values;
    // The loop ends on any status but success, so it cannot tell the end of the list from an
    // error; the checks at index 3 below do that.
    for (ULONG i = 0;
         ZwEnumerateKey(key, i, KeyBasicInformation, buffer, sizeof buffer, &result) == STATUS_SUCCESS; ++i) {
        auto* info = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        // NameLength is in bytes and the name has no terminator, so the string is built from half
        // that many characters.
        subkeys.emplace_back(info->Name, info->NameLength / 2);
    }
    for (ULONG i = 0; ZwEnumerateValueKey(key, i, KeyValueBasicInformation, buffer, sizeof buffer, &result) ==
                      STATUS_SUCCESS;
         ++i) {
        auto* info = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer);
        values.emplace_back(info->Name, info->NameLength / 2);
    }
    EXPECT_EQ(subkeys, (std::vector<std::u16string>{u"Alpha", u"mid", u"zeta"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"Second", u"First", u"Third"}));
    EXPECT_EQ(ZwEnumerateKey(key, 3, KeyBasicInformation, buffer, sizeof buffer, &result),
              STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(ZwEnumerateValueKey(key, 3, KeyValueBasicInformation, buffer, sizeof buffer, &result),
              STATUS_NO_MORE_ENTRIES);
    ZwClose(key);
}

TEST_F(RegistryTest, DeletingKeysAndValues) {
    ASSERT_TRUE(plat::RegistryCreateKeyPath(std::string(kParameters) + "\\Child"));
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "Gone", 1));
    HANDLE parameters, child;
    ASSERT_EQ(OpenKey(kParametersName, &parameters), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(u"Child", &child, parameters), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(parameters), STATUS_CANNOT_DELETE);  // it has a subkey
    EXPECT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    EXPECT_EQ(SetDword(child, u"x", 1), STATUS_KEY_DELETED);  // the handle stays, its key is gone
    EXPECT_EQ(ZwFlushKey(child), STATUS_KEY_DELETED);
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);

    // Another spelling of "Gone", as values too are found without case. The second deletion fails
    // because the first one really took the value away.
    UNICODE_STRING gone = RTL_CONSTANT_STRING(u"GONE");
    EXPECT_EQ(ZwDeleteValueKey(parameters, &gone), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(parameters, &gone), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_FALSE(plat::RegistryGetValue(kParameters, "Gone"));
    // Refused earlier because of the subkey; with the child gone the same call succeeds.
    EXPECT_EQ(ZwDeleteKey(parameters), STATUS_SUCCESS);
    EXPECT_FALSE(plat::RegistryKeyExists(kParameters));
    ZwClose(parameters);
}

TEST_F(RegistryTest, QueryRegistryValuesDirectEntries) {
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "TuningStandard", 442));
    const UCHAR snapshot[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_TRUE(plat::RegistrySetBinary(kParameters, "SnapshotA", snapshot, sizeof snapshot));
    ASSERT_TRUE(plat::RegistrySetString(kParameters, "Label", "Studio"));

    DWORD tuning = 0, fallback = 0, defaultValue = 7;
    // A null Buffer tells the query to allocate the string itself, so the test has to free it at
    // the end.
    UNICODE_STRING label{};
    // A direct query for binary data reads a LONG at the start of the buffer. A negative one gives
    // the room as its magnitude, here 12 bytes, and asks for the bare data without a length and
    // type in front. The 10 bytes then land on top of size itself, which is why the comparison
    // starts at &blob.
    struct {
        LONG size;  // negative: the data only
        UCHAR data[12];
    } blob{-12, {}};
    // With TYPECHECK the expected type goes into the high bits of the default type. "SurfaceMode"
    // was not set above, so its entry delivers the default of 7. The zeroed entry at the end stops
    // the walk and must stay last.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK,
         const_cast<PWSTR>(u"TuningStandard"), &tuning, REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT,
         nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"SurfaceMode"), &fallback, REG_DWORD,
         &defaultValue, sizeof defaultValue},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Label"), &label, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"SnapshotA"), &blob, REG_NONE, nullptr, 0},
        {},
    };
    // RTL_REGISTRY_SERVICES makes the path relative to the Services key, so this reaches the key
    // that kParameters names in full.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", table, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(tuning, 442u);
    EXPECT_EQ(fallback, 7u);  // absent: the default
    EXPECT_EQ(plat::ToUtf8(label), "Studio");
    EXPECT_EQ(std::memcmp(&blob, snapshot, sizeof snapshot), 0);
    RtlFreeUnicodeString(&label);
}

TEST_F(RegistryTest, QueryRegistryValuesRefusesAMismatchAndAMissingRequiredValue) {
    const UCHAR snapshot[10] = {};
    // Ten bytes of binary data under a name the driver would read as a DWORD. Without the type
    // check a direct query could write past the four bytes of value.
    ASSERT_TRUE(plat::RegistrySetBinary(kParameters, "AsioBufferSize", snapshot, sizeof snapshot));
    DWORD value = 1024;
    RTL_QUERY_REGISTRY_TABLE typed[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK,
         const_cast<PWSTR>(u"AsioBufferSize"), &value, REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT,
         nullptr, 0},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kParametersName, typed, nullptr, nullptr),
              STATUS_OBJECT_TYPE_MISMATCH);
    EXPECT_EQ(value, 1024u);  // untouched

    // Without REQUIRED or a default, a missing value is passed over; the flag turns its absence
    // into an error.
    RTL_QUERY_REGISTRY_TABLE required[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"NoWdm"),
         &value, REG_NONE, nullptr, 0},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Here the key is missing rather than the value, and the status is the same, so a caller
    // cannot tell the two apart by it.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"Nothing", required, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

// Handed to the query as its context, through which Record collects its calls in order.
struct Seen {
    std::vector<std::string> calls;
};

// Turns a call into "name:type", with "=text" added for strings. Returning success lets the query
// go on to the next string or entry.
NTSTATUS Record(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context, PVOID) {
    std::string text =
        plat::ToUtf8(name ? std::u16string_view(name) : u"(none)") + ":" + std::to_string(type);
    // The length is in bytes and includes the terminator: "In" arrives as 6 bytes, and 6 / 2 - 1
    // leaves 2 characters.
    if (type == REG_SZ)
        text += "=" + plat::ToUtf8(std::u16string_view(static_cast<PWSTR>(data), length / 2 - 1));
    static_cast<Seen*>(context)->calls.push_back(text);
    return STATUS_SUCCESS;
}

TEST_F(RegistryTest, QueryRegistryValuesCallsRoutinesPerStringAndPerValue) {
    // The literal's own terminator supplies the second zero that ends a REG_MULTI_SZ list, and
    // sizeof counts it: 8 characters, 16 bytes.
    const char16_t list[] = u"In\0Out\0";
    ASSERT_TRUE(plat::RegistrySetValue(kParameters, "Ports", REG_MULTI_SZ, list, sizeof list));
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "NoWdm", 0));
    HANDLE key;
    ASSERT_EQ(OpenKey(kParametersName, &key), STATUS_SUCCESS);
    Seen seen;
    // The first entry gives one call per string of the list, each typed REG_SZ. The nameless one
    // walks all values, so "Ports" is split a second time and "NoWdm" follows. The last finds
    // nothing and is called with its default; a length of 0 has the string measured up to its
    // terminator.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {Record, 0, const_cast<PWSTR>(u"Ports"), nullptr, REG_NONE, nullptr, 0},
        {Record, 0, nullptr, nullptr, REG_NONE, nullptr, 0},  // every value
        {Record, 0, const_cast<PWSTR>(u"Missing"), nullptr, REG_SZ, const_cast<char16_t*>(u"dflt"), 0},
        {},
    };
    // With RTL_REGISTRY_HANDLE the path argument carries an open key's handle, hence the cast.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(seen.calls, (std::vector<std::string>{"Ports:1=In", "Ports:1=Out", "Ports:1=In", "Ports:1=Out",
                                                    "NoWdm:4", "Missing:1=dflt"}));
    ZwClose(key);
}

TEST_F(RegistryTest, WriteCheckCreateAndDeleteThroughTheRunTimeLibrary) {
    PWSTR service = const_cast<PWSTR>(u"DX610");
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, service), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, service), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, service), STATUS_SUCCESS);
    DWORD mode = 1;
    // Only the service key has been created so far, so the write must make the "Parameters" key by
    // itself, unlike ZwSetValueKey, which needs an open key.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", u"MidiOnlyMode", REG_DWORD,
                                    &mode, sizeof mode),
              STATUS_SUCCESS);
    EXPECT_EQ(plat::RegistryGetDword(kParameters, "MidiOnlyMode"), 1u);
    EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", u"MidiOnlyMode"),
              STATUS_SUCCESS);
    EXPECT_FALSE(plat::RegistryGetValue(kParameters, "MidiOnlyMode"));
}

TEST_F(RegistryTest, InjectedFailuresHitTheNextOperationsOnly) {
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "TuningStandard", 445));
    DWORD tuning = 0;
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"TuningStandard"), &tuning, REG_NONE, nullptr,
         0},
        {},
    };
    // One call both opens the key and queries it, so a failure armed for either operation can
    // strike here.
    auto query = [&] {
        return RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", table, nullptr, nullptr);
    };

    plat::RegistryFailNext(plat::RegistryOperation::Query, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(query(), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(tuning, 0u);
    // The count of 2 belongs to the operation and not to a caller: the query's own open uses up
    // the first failure and the ZwOpenKey below the second, so the next query works.
    plat::RegistryFailNext(plat::RegistryOperation::Open, STATUS_ACCESS_DENIED, 2);
    EXPECT_EQ(query(), STATUS_ACCESS_DENIED);
    HANDLE key;
    EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\Software", &key), STATUS_ACCESS_DENIED);
    EXPECT_EQ(query(), STATUS_SUCCESS);
    EXPECT_EQ(tuning, 445u);

    plat::RegistryFailNext(plat::RegistryOperation::Set, STATUS_IO_DEVICE_ERROR);
    DWORD mode = 1;
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"DX610\\Parameters", u"MidiOnlyMode", REG_DWORD,
                                    &mode, sizeof mode),
              STATUS_IO_DEVICE_ERROR);
    // A failed set must leave no value behind, not even an empty one.
    EXPECT_FALSE(plat::RegistryGetValue(kParameters, "MidiOnlyMode"));
}

TEST_F(RegistryTest, RoutinesAbovePassiveLevelAreReported) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    HANDLE key;
    NTSTATUS status = OpenKey(u"\\Registry\\Machine\\Software", &key);
    // Lowered before the checks, since ZwClose has to run at PASSIVE_LEVEL as well. The call may
    // or may not have succeeded, so the handle is closed only on success.
    KeLowerIrql(old);
    EXPECT_TRUE(TookOneFinding("ZwOpenKey called at IRQL 2"));
    if (NT_SUCCESS(status)) ZwClose(key);
}

// TempDir ends with a separator, so the name can be appended directly.
std::string TempFile(const char* name) {
    return ::testing::TempDir() + name;
}

TEST_F(RegistryTest, FileKeepsEveryTypeAndOddNamesExactly) {
    // Brackets, quotes and the percent sign have a meaning in the file format, so a key name
    // holding them shows whether they are escaped; the accented letter checks the encoding.
    const std::string odd = std::string(kParameters) + "\\Odd [key] 100% \"quoted\" \u00e9";
    const UCHAR binary[] = {0x00, 0xFF, 0x0A, 0x25, 0x22};
    const ULONG64 qword = 0x0123456789ABCDEFull;
    const char16_t multi[] = u"one\0two\0";
    // String data without a terminator, and below it data of an odd number of bytes. Neither can
    // be written as plain text and come back identical, yet the round trip must keep both byte for
    // byte.
    const UCHAR unterminated[] = {'a', 0, 'b', 0};
    const UCHAR oddLength[] = {'a', 0, 'b'};
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "AsioBufferSize", 1024));
    ASSERT_TRUE(plat::RegistrySetBinary(kParameters, "Snapshot A", binary, sizeof binary));
    ASSERT_TRUE(plat::RegistrySetValue(kParameters, "Big", REG_QWORD, &qword, sizeof qword));
    ASSERT_TRUE(plat::RegistrySetValue(kParameters, "List", REG_MULTI_SZ, multi, sizeof multi));
    ASSERT_TRUE(plat::RegistrySetString(kParameters, "Path", "%SystemRoot%\\x", REG_EXPAND_SZ));
    // The empty name is the key's default value. The line break inside the data must not break the
    // line in the file.
    ASSERT_TRUE(plat::RegistrySetString(odd, "", "default \"value\"\nnext line \u20ac"));
    ASSERT_TRUE(plat::RegistrySetString(odd, "tab\there = yes", ""));
    ASSERT_TRUE(plat::RegistrySetValue(odd, "Unterminated", REG_SZ, unterminated, sizeof unterminated));
    ASSERT_TRUE(plat::RegistrySetValue(odd, "Odd length", REG_SZ, oddLength, sizeof oddLength));
    ASSERT_TRUE(plat::RegistrySetValue(odd, "Empty", REG_BINARY, nullptr, 0));
    // Two bytes under a type that normally has four; written as an ordinary dword it would come
    // back with a different length.
    ASSERT_TRUE(plat::RegistrySetValue(odd, "Short dword", REG_DWORD, binary, 2));
    ASSERT_TRUE(plat::RegistrySetValue(odd, "Own type", 0x12345, binary, 3));
    HANDLE service, scratch;
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610", &service),
              STATUS_SUCCESS);
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"Scratch");
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, service, nullptr);
    // A volatile key lives in memory only, so it must be absent after the reload.
    ASSERT_EQ(ZwCreateKey(&scratch, KEY_ALL_ACCESS, &oa, 0, nullptr, REG_OPTION_VOLATILE, nullptr),
              STATUS_SUCCESS);
    ZwClose(scratch);
    ZwClose(service);

    std::vector<plat::RegistryKeyContents> before = plat::RegistryExport();
    const std::string file = TempFile("registry_round_trip.txt");
    ASSERT_TRUE(plat::RegistrySaveToFile(file));
    // Importing an empty list clears the tree; otherwise the comparison below could pass on keys
    // that were still there from before the load.
    ASSERT_TRUE(plat::RegistryImport({}));
    EXPECT_FALSE(plat::RegistryKeyExists(kParameters));
    ASSERT_TRUE(plat::RegistryLoadFromFile(file));

    std::vector<plat::RegistryKeyContents> after = plat::RegistryExport();
    ASSERT_EQ(after.size(), before.size());
    // Compared index by index, so the order of keys and of values has to survive as well as their
    // content.
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].path, before[i].path);
        ASSERT_EQ(after[i].values.size(), before[i].values.size()) << before[i].path;
        for (size_t v = 0; v < before[i].values.size(); ++v) {
            EXPECT_EQ(after[i].values[v].name, before[i].values[v].name);
            EXPECT_EQ(after[i].values[v].type, before[i].values[v].type) << before[i].values[v].name;
            EXPECT_EQ(after[i].values[v].data, before[i].values[v].data) << before[i].values[v].name;
        }
    }
    EXPECT_FALSE(
        plat::RegistryKeyExists("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\DX610\\Scratch"));

    std::ifstream in(file);
    // The text is checked directly too, because a writer and a reader sharing the same mistake
    // would still pass the round trip. 1024 is 400 in hexadecimal, padded to eight digits.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n\"AsioBufferSize\"=dword:00000400\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\"Snapshot A\"=hex:00,ff,0a,25,22\n"), std::string::npos) << text;
    // Special characters are written as a percent sign and two hexadecimal digits: 5B and 5D for
    // the brackets, 22 for the quote, and 25 for the percent sign itself, without which reading
    // back would be ambiguous.
    EXPECT_NE(text.find("\\Parameters\\Odd %5Bkey%5D 100%25 %22quoted%22 \u00e9]\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n\"\"=\"default %22value%22%0Anext line \u20ac\"\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, MalformedFileIsRefusedAndLeavesTheTree) {
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "AsioBufferSize", 512));
    const std::string file = TempFile("registry_malformed.txt");
    // In order: a value before any key, a dword of nine digits, a letter that is no hexadecimal
    // digit, a path outside the registry root, and a string with no closing quote.
    for (const char* text : {"\"orphan\"=dword:1\n", "[\\Registry\\Machine\\X]\n\"v\"=dword:123456789\n",
                             "[\\Registry\\Machine\\X]\n\"v\"=hex:0g\n", "[\\Nowhere]\n",
                             "[\\Registry\\Machine\\X]\n\"v\"=\"unterminated\n"}) {
        std::ofstream(file) << text;
        EXPECT_FALSE(plat::RegistryLoadFromFile(file)) << text;
        // The old value must survive every refusal, so a load may not touch the tree until the
        // whole file has proved good.
        EXPECT_EQ(plat::RegistryGetDword(kParameters, "AsioBufferSize"), 512u) << text;
    }
    EXPECT_FALSE(plat::RegistryLoadFromFile(TempFile("no_such_registry_file.txt")));
}

// The writer ends every line, so a file cut anywhere but at a line's end is refused, and the reason
// names the line.
TEST_F(RegistryTest, CutOrEmptyFileIsRefusedNamingTheLine) {
    const std::string file = TempFile("registry_cut.txt");
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "it is empty"},
        {"[\\Registry\\Machine\\X]\n\"v\"=dword:0000", "line 2 is cut short"},
        {"# ok\n[\\Registry\\Machine\\X]\n\"v\"=dword:0000zzzz\n", "line 3 is not a key, value or comment"},
    };
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before it is read. Binary mode keeps the line ends exactly as given.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        std::vector<plat::RegistryKeyContents> keys;
        std::string error;
        EXPECT_FALSE(plat::RegistryReadFile(file, &keys, &error)) << c.text;
        EXPECT_EQ(error, c.reason) << c.text;
    }
}

TEST_F(RegistryTest, SaveWritesThroughALinkAndLeavesNothingWhenItFails) {
    ASSERT_TRUE(plat::RegistrySetDword(kParameters, "AsioBufferSize", 512));
    const std::string target = TempFile("registry_link_target.txt"), link = TempFile("registry_link.txt");
    // create_symlink fails if the name is taken, and a link may remain from an earlier run that
    // stopped halfway.
    std::filesystem::remove(link);
    std::ofstream(target) << "old\n";
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(plat::RegistrySaveToFile(link));
    // Replacing the link by a regular file would also count as a successful save, so the link is
    // checked for itself and the new text is then read from its target. 512 is 200 in hexadecimal.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"AsioBufferSize\"=dword:00000200\n"), std::string::npos);

    const std::string folder = TempFile("registry_folder");
    std::filesystem::create_directories(folder);
    std::string error;
    EXPECT_FALSE(plat::RegistrySaveToFile(folder, &error));
    EXPECT_EQ(error, "it is a folder");
    EXPECT_FALSE(plat::RegistrySaveToFile(TempFile("no_such_folder/registry.txt"), &error));
    EXPECT_FALSE(error.empty());
    // No file with the suffix ".new" may be left next to the target after a failed save, and a
    // missing folder must not have been created along the way.
    EXPECT_FALSE(std::filesystem::exists(folder + ".new"));
    EXPECT_FALSE(std::filesystem::exists(TempFile("no_such_folder")));
    std::filesystem::remove(link);
}

}  // namespace
