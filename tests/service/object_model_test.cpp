// Construction, defaults, type ids, allocation and instantiation of the wire classes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <functional>
#include <memory>

#include "soap_test_support.h"

using testing_service::TestContext;

namespace {

// Default-constructs a T and pairs the id its soap_type() reports with the expected id. A whole
// table of classes can then be checked in one loop, and a mismatch shows both numbers. T must be
// default-constructible.
template <class T>
std::pair<long, long> idOf(long expected) {
    T object;
    return {object.soap_type(), expected};
}

// Walks the context's clist linked list, where each registered allocation has one node. Tests
// compare counts taken before and after a call, so they do not depend on what the context already
// holds.
size_t records(soap* ctx) {
    size_t n = 0;
    for (soap_clist* c = ctx->clist; c; c = c->next) ++n;
    return n;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Set when GCC's macro reports the address sanitizer.
#define SERVICE_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The nested #if keeps compilers that lack __has_feature from failing on the call inside it.
#define SERVICE_TESTS_ASAN 1
#endif
#endif

#ifdef SERVICE_TESTS_ASAN
// A constant rather than a macro test, so withSmallHeap can choose its branch with an ordinary if.
constexpr bool kAsan = true;
// A huge instantiation must fail as exhausted memory, also under the address sanitizer; the
// runtime's copy of an id onto itself is not a fault of ours.
extern "C" const char* __asan_default_options() {
    // allocator_may_return_null=1 makes a failed allocation return null, or throw from operator
    // new, instead of aborting the process. max_allocation_size_mb=4096 makes any single request
    // above 4096 MB fail at once. An INT_MAX-element array of a class holding two strings asks for
    // more than that.
    return "allocator_may_return_null=1:max_allocation_size_mb=4096:suppressions=" QUILMO_RUNTIME_ASAN_SUPPRESSIONS;
}
#else
constexpr bool kAsan = false;
#endif

namespace {

// Runs f with the address space capped, so that a huge allocation fails at once instead of
// being granted lazily. The address sanitizer caps allocations itself (max_allocation_size_mb).
void withSmallHeap(const std::function<void()>& f) {
    // The current limits are read first so that they can be put back after f.
    rlimit old{};
    getrlimit(RLIMIT_AS, &old);
    // The address space is not capped under the sanitizer, because its shadow memory reserves far
    // more than 8 GiB of address space.
    if (!kAsan) {
        rlimit small = old;
        // This caps only the soft limit at 8 GiB (8 << 30 bytes) and keeps the hard limit from
        // old. The soft limit can therefore be raised back afterwards without privileges.
        small.rlim_cur = 8ull << 30;
        setrlimit(RLIMIT_AS, &small);
    }
    f();
    // The restore runs only when f returns normally, so f must not throw.
    if (!kAsan) setrlimit(RLIMIT_AS, &old);
}

}  // namespace

// Each class's soap_type() must return its fixed id. The classes take id 8 and ids 12 through 59.
TEST(WireObjects, TypeIdsOfAllClasses) {
    const std::pair<long, long> ids[] = {idOf<xsd__base64Binary>(8),
                                         idOf<xsd__hexBinary>(12),
                                         idOf<ns2__PropertyType>(13),
                                         idOf<ns2__RenewCertificateRequestType>(14),
                                         idOf<ns2__RenewCertificateResponseType>(15),
                                         idOf<ns2__EnrollPersonalCertificateRequestType>(16),
                                         idOf<ns2__EnrollPersonalCertificateResponseType>(17),
                                         idOf<ns2__EnrollCertificateRequestType>(18),
                                         idOf<ns2__EnrollCertificateResponseType>(19),
                                         idOf<ns2__UserType>(20),
                                         idOf<ns2__UserPasswordType>(21),
                                         idOf<ns2__CardSerialPinType>(22),
                                         idOf<ns2__PinPukCodeType>(23),
                                         idOf<ns2__ListPasswordsRequestType>(24),
                                         idOf<ns2__ListPasswordsResponseType>(25),
                                         idOf<ns2__ListPinsRequestType>(26),
                                         idOf<ns2__ListPinsResponseType>(27),
                                         idOf<ns2__CreatePinPrintRecordRequestType>(28),
                                         idOf<ns2__CreatePinPrintRecordResponseType>(29),
                                         idOf<ns2__LoginRequestType>(30),
                                         idOf<ns2__LoginResponseType>(31),
                                         idOf<ns2__SetPasswordStatusRequest>(32),
                                         idOf<ns2__PasswordStatus>(33),
                                         idOf<ns2__SetPasswordStatusResponse>(34),
                                         idOf<ns2__SetPinStatusRequest>(35),
                                         idOf<ns2__PinStatus>(36),
                                         idOf<ns2__SetPinStatusResponse>(37),
                                         idOf<ns2__GetCardPinRequest>(38),
                                         idOf<ns2__GetCardPinResponse>(39),
                                         idOf<ns2__GetPinPukCodesRequest>(40),
                                         idOf<ns2__GetPinPukCodesResponse>(41),
                                         idOf<ns2__OrderSearchFilterType>(42),
                                         idOf<ns2__OrderSearchRequestType>(43),
                                         idOf<ns2__OrderSearchResponseType>(44),
                                         idOf<ns2__AuditLogSearchFilterType>(45),
                                         idOf<ns2__EventType>(46),
                                         idOf<ns2__AuditLogSearchRequestType>(47),
                                         idOf<ns2__AuditLogSearchResponseType>(48),
                                         idOf<ns2__OrderType>(49),
                                         idOf<ns2__AddCertificateRequestType>(50),
                                         idOf<ns2__AddCertificateResponseType>(51),
                                         idOf<ns2__SetOrderStatusRequest>(52),
                                         idOf<ns2__SetOrderStatusResponse>(53),
                                         idOf<ns2__AddUserRequestType>(54),
                                         idOf<ns2__AddUserResponseType>(55),
                                         idOf<ns2__AddCertificateOwnerRequestType>(56),
                                         idOf<ns2__AddCertificateOwnerResponseType>(57),
                                         idOf<ns2__ValidateCertificateOwnerRequestType>(58),
                                         idOf<ns2__ValidateCertificateOwnerResponseType>(59)};
    // 49 = 1 (id 8) + 48 (ids 12 to 59). This guards against a class being dropped from the list
    // without the loop noticing.
    EXPECT_EQ(std::size(ids), 49u);
    // In each pair, actual is the id read from the object and expected is the written number.
    for (const auto& [actual, expected] : ids) EXPECT_EQ(actual, expected);
    // The ids that the dispatchers and records use for the other types.
    EXPECT_EQ(SOAP_TYPE_std__string, 60);
    // VersionType keeps its own id, 61. InstantiateByTypeId shows that instantiating it yields a
    // std::string recorded under 60.
    EXPECT_EQ(SOAP_TYPE_ns2__VersionType, 61);
    EXPECT_EQ(SOAP_TYPE_PointerTons2__PropertyType, 62);
    EXPECT_EQ(SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, 63);
    EXPECT_EQ(SOAP_TYPE_time, 66);
    EXPECT_EQ(SOAP_TYPE_std__vectorTemplateOfxsd__base64Binary, 87);
    EXPECT_EQ(SOAP_TYPE_PointerTons2__RenewCertificateRequestType, 88);
    EXPECT_EQ(SOAP_TYPE___ns1__renewCertificate, 91);
    EXPECT_EQ(SOAP_TYPE___ns1__validateCertificateOwner, 159);
    EXPECT_EQ(SOAP_TYPE_SOAP_ENV__Fault, 167);
}

// Peers and the dispatchers rely on every number, so the whole table is pinned: pointers,
// vectors, operation wrappers and the runtime's own types.
TEST(WireObjects, TypeIdsOfTheOtherTypes) {
// #name stringizes the type name for the failure message, and ## pastes the SOAP_TYPE_ prefix onto
// it. For example, ID(int, 1) becomes {"int", SOAP_TYPE_int, 1}. The #undef after the table keeps
// ID from leaking into later tests.
#define ID(name, expected) \
    { #name, SOAP_TYPE_##name, expected }
    const struct {
        const char* name;
        long actual;
        long expected;
    } ids[] = {
        ID(int, 1),
        ID(byte, 3),
        ID(string, 4),
        ID(_QName, 6),
        ID(unsignedInt, 9),
        ID(unsignedByte, 10),
        ID(PointerTounsignedByte, 11),
        ID(std__string, 60),
        ID(ns2__VersionType, 61),
        ID(PointerTons2__PropertyType, 62),
        ID(std__vectorTemplateOfPointerTons2__PropertyType, 63),
        ID(PointerTostd__string, 65),
        ID(time, 66),
        ID(PointerTotime, 67),
        ID(PointerTons2__UserType, 68),
        ID(std__vectorTemplateOfstd__string, 69),
        ID(std__vectorTemplateOfPointerTons2__UserType, 70),
        ID(PointerToint, 71),
        ID(PointerTons2__UserPasswordType, 72),
        ID(std__vectorTemplateOfPointerTons2__UserPasswordType, 73),
        ID(PointerTons2__CardSerialPinType, 74),
        ID(std__vectorTemplateOfPointerTons2__CardSerialPinType, 75),
        ID(PointerTons2__PasswordStatus, 76),
        ID(std__vectorTemplateOfPointerTons2__PasswordStatus, 77),
        ID(PointerTons2__PinStatus, 78),
        ID(std__vectorTemplateOfPointerTons2__PinStatus, 79),
        ID(PointerTons2__PinPukCodeType, 80),
        ID(std__vectorTemplateOfPointerTons2__PinPukCodeType, 81),
        ID(PointerTons2__OrderType, 82),
        ID(std__vectorTemplateOfPointerTons2__OrderType, 83),
        ID(PointerTons2__AuditLogSearchFilterType, 84),
        ID(PointerTons2__EventType, 85),
        ID(std__vectorTemplateOfPointerTons2__EventType, 86),
        ID(std__vectorTemplateOfxsd__base64Binary, 87),
        ID(PointerTons2__RenewCertificateRequestType, 88),
        ID(__ns1__renewCertificate, 91),
        ID(PointerTons2__EnrollPersonalCertificateRequestType, 92),
        ID(__ns1__enrollPersonalCertificate, 95),
        ID(PointerTons2__EnrollCertificateRequestType, 96),
        ID(__ns1__enrollCertificate, 99),
        ID(PointerTons2__ListPasswordsRequestType, 100),
        ID(__ns1__listPasswords, 103),
        ID(PointerTons2__ListPinsRequestType, 104),
        ID(__ns1__listPins, 107),
        ID(PointerTons2__CreatePinPrintRecordRequestType, 108),
        ID(__ns1__createPinPrintRecord, 111),
        ID(PointerTons2__LoginRequestType, 112),
        ID(__ns1__login, 115),
        ID(PointerTons2__SetPasswordStatusRequest, 116),
        ID(__ns1__setPasswordStatus, 119),
        ID(PointerTons2__SetPinStatusRequest, 120),
        ID(__ns1__setPinStatus, 123),
        ID(PointerTons2__GetCardPinRequest, 124),
        ID(__ns1__getCardPin, 127),
        ID(PointerTons2__GetPinPukCodesRequest, 128),
        ID(__ns1__getPinPukCodes, 131),
        ID(PointerTons2__OrderSearchRequestType, 132),
        ID(__ns1__orderSearch, 135),
        ID(PointerTons2__AuditLogSearchRequestType, 136),
        ID(__ns1__auditLogSearch, 139),
        ID(PointerTons2__AddCertificateRequestType, 140),
        ID(__ns1__addCertificate, 143),
        ID(PointerTons2__SetOrderStatusRequest, 144),
        ID(__ns1__setOrderStatus, 147),
        ID(PointerTons2__AddUserRequestType, 148),
        ID(__ns1__addUser, 151),
        ID(PointerTons2__AddCertificateOwnerRequestType, 152),
        ID(__ns1__addCertificateOwner, 155),
        ID(PointerTons2__ValidateCertificateOwnerRequestType, 156),
        ID(__ns1__validateCertificateOwner, 159),
        ID(SOAP_ENV__Header, 160),
        ID(SOAP_ENV__Code, 161),
        ID(SOAP_ENV__Detail, 163),
        ID(SOAP_ENV__Reason, 166),
        ID(SOAP_ENV__Fault, 167),
    };
#undef ID
    // Streaming id.name into the failure message names the row that failed among the many rows
    // with similar ids.
    for (const auto& id : ids) EXPECT_EQ(id.actual, id.expected) << id.name;
}

// Plain construction binds no context, so the soap back-pointer stays null along with the other
// pointers. Integers are zero and strings are empty.
TEST(WireObjects, ConstructionGivesDefaults) {
    ns2__UserType user;
    EXPECT_EQ(user.userID, 0);
    EXPECT_TRUE(user.firstName.empty());
    EXPECT_EQ(user.email, nullptr);
    EXPECT_EQ(user.creationTime, nullptr);
    EXPECT_EQ(user.soap, nullptr);
    xsd__base64Binary b;
    EXPECT_EQ(b.__ptr, nullptr);
    EXPECT_EQ(b.__size, 0);
    EXPECT_EQ(b.id, nullptr);
    EXPECT_EQ(b.type, nullptr);
    EXPECT_EQ(b.options, nullptr);
}

// n is the count passed to the instantiate call. recorded says whether a clist node is expected.
// objects is how many constructed elements the result points to.
struct InstantiateCase {
    int n;
    bool recorded;
    size_t objects;
};

class Instantiate : public ::testing::TestWithParam<InstantiateCase> {};

TEST_P(Instantiate, PropertyObjects) {
    const InstantiateCase c = GetParam();
    TestContext ctx;
    size_t before = records(&ctx);
    // size is seeded with a non-zero junk value, so the check below proves the call wrote it. For
    // n = 3 it must become 3 * sizeof(ns2__PropertyType).
    size_t size = 12345;
    ns2__PropertyType* p = soap_instantiate_ns2__PropertyType(&ctx, c.n, nullptr, nullptr, &size);
    ASSERT_NE(p, nullptr);
    // For n = 0 the reported size is 0 bytes even though a non-null pointer comes back.
    EXPECT_EQ(size, c.objects * sizeof(ns2__PropertyType));
    for (size_t i = 0; i < c.objects; ++i) {
        EXPECT_EQ(p[i].soap, &ctx);
        EXPECT_TRUE(p[i].name.empty());
        EXPECT_TRUE(p[i].__item.empty());
    }
    if (c.recorded) {
        ASSERT_EQ(records(&ctx), before + 1);
        // The new node is pushed at the head of clist, so ctx.clist is the newest one. 13 is the
        // class's pinned id. The node's size holds n as given: -1 for a single object, 3 for an
        // array of three, 0 for an empty array.
        EXPECT_EQ(ctx.clist->type, 13);
        EXPECT_EQ(ctx.clist->size, c.n);
        EXPECT_EQ(ctx.clist->ptr, p);
    } else {
        EXPECT_EQ(records(&ctx), before);
        // For n = -2 a single object comes back, so a plain delete matches the allocation.
        delete p;  // not registered: the caller owns it
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, Instantiate,
                         ::testing::Values(InstantiateCase{-1, true, 1}, InstantiateCase{3, true, 3},
                                           InstantiateCase{0, true, 0}, InstantiateCase{-2, false, 1}),
                         [](const ::testing::TestParamInfo<InstantiateCase>& info) {
                             // Test names may only contain letters, digits and underscores, so the
                             // minus sign is spelled out. For example, -1 gives "minus1" and 3
                             // gives "n3".
                             return info.param.n < 0 ? "minus" + std::to_string(-info.param.n)
                                                     : "n" + std::to_string(info.param.n);
                         });

// With a null context no record can be made, so the unique_ptr takes ownership. The object's
// back-pointer stays null.
TEST(WireObjects, InstantiateWithoutContextBelongsToCaller) {
    std::unique_ptr<ns2__RenewCertificateRequestType> r(
        soap_instantiate_ns2__RenewCertificateRequestType(nullptr, -1, nullptr, nullptr, nullptr));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->soap, nullptr);
    EXPECT_TRUE(r->version.empty());
    EXPECT_TRUE(r->property.empty());
}

// Under the cap, the INT_MAX-element allocation fails immediately. The context reports SOAP_EOM.
TEST(WireObjects, HugeCountFailsAsExhaustedMemory) {
    withSmallHeap([] {
        TestContext ctx;
        size_t size = 0;
        EXPECT_EQ(soap_instantiate_ns2__PropertyType(&ctx, INT_MAX, nullptr, nullptr, &size), nullptr);
        EXPECT_EQ(ctx.error, SOAP_EOM);
        // The byte count asked for is still written to size when the allocation fails.
        EXPECT_EQ(size, size_t(INT_MAX) * sizeof(ns2__PropertyType));
        // Without a context there is nowhere to record the error; the result is still null.
        EXPECT_EQ(soap_instantiate_ns2__UserType(nullptr, INT_MAX, nullptr, nullptr, nullptr), nullptr);
    });
}

// The generic dispatcher maps an id to a constructor. Id 61 builds a std::string recorded under
// SOAP_TYPE_std__string. Id 20 builds a UserType recorded as a single object (size -1).
TEST(WireObjects, InstantiateByTypeId) {
    TestContext ctx;
    size_t before = records(&ctx);
    auto* s = static_cast<std::string*>(soap_instantiate(&ctx, SOAP_TYPE_ns2__VersionType, nullptr, nullptr, nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->empty());
    ASSERT_EQ(records(&ctx), before + 1);
    EXPECT_EQ(ctx.clist->type, SOAP_TYPE_std__string);

    auto* u = static_cast<ns2__UserType*>(soap_instantiate(&ctx, 20, nullptr, nullptr, nullptr));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->soap_type(), 20);
    EXPECT_EQ(ctx.clist->size, -1);

    before = records(&ctx);
    // The error is preset to a non-zero value so the check below proves that a refused id leaves
    // it untouched. It is reset afterwards so the context ends the test without an error.
    ctx.error = 7;
    for (int id : {1, 2, 62, 65, 66, 88, 168, 0, 9999})
        EXPECT_EQ(soap_instantiate(&ctx, id, nullptr, nullptr, nullptr), nullptr) << id;
    EXPECT_EQ(records(&ctx), before);
    EXPECT_EQ(ctx.error, 7);
    ctx.error = 0;
}

TEST(WireObjects, ResetAndDestructionLeaveTheItemsAlone) {
    TestContext ctx;
    ns2__PropertyType a, b, c;
    a.name = "status";
    a.__item = "0";
    auto* response = new ns2__RenewCertificateResponseType;
    response->version = "1.0";
    response->property = {&a, &b, &c};
    // soap_default clears the members and binds the context, but it neither deletes nor changes
    // what the vector pointed to.
    response->soap_default(&ctx);
    EXPECT_EQ(response->soap, &ctx);
    EXPECT_TRUE(response->version.empty());
    EXPECT_TRUE(response->property.empty());
    EXPECT_EQ(a.name, "status");
    EXPECT_EQ(a.__item, "0");
    // a is listed twice, so any per-item delete in the destructor would show as a double or
    // invalid free.
    response->property = {&a, &b, &c, &a};
    delete response;  // must not delete a, b or c (stack objects)
    EXPECT_EQ(a.__item, "0");

    ns2__UserPasswordType pw;
    ns2__UserType user;
    unsigned char bytes[2] = {1, 2};
    pw.user = &user;
    pw.password.__ptr = bytes;
    pw.password.__size = 2;
    pw.creationTime = 5;
    // The reset nulls the user pointer and the binary's pointer without writing through them. The
    // stack bytes keep their values.
    pw.soap_default(&ctx);
    EXPECT_EQ(pw.user, nullptr);
    EXPECT_EQ(pw.password.__ptr, nullptr);
    EXPECT_EQ(pw.password.__size, 0);
    EXPECT_EQ(pw.creationTime, 0);
    EXPECT_EQ(bytes[1], 2);

    xsd__base64Binary b64;
    b64.__ptr = bytes;
    b64.__size = 2;
    // id points at a string literal, so the reset may only null it, never write to or free it.
    b64.id = const_cast<char*>("x");
    b64.soap_default(&ctx);
    EXPECT_EQ(b64.__ptr, nullptr);
    EXPECT_EQ(b64.__size, 0);
    EXPECT_EQ(b64.id, nullptr);
}

TEST(WireObjects, ContextDeletesWhatItMadeAndNotWhatTheCallerMade) {
    TestContext ctx;
    size_t before = records(&ctx);
    ns2__PropertyType mine;
    // soap_alloc on an instance returns a fresh object that belongs to no context. Its
    // back-pointer is null and no record is added.
    ns2__PropertyType* owned = mine.soap_alloc();
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->soap, nullptr);
    EXPECT_EQ(records(&ctx), before);
    // The results are discarded because the context's records own them.
    soap_instantiate_ns2__PropertyType(&ctx, -1, nullptr, nullptr, nullptr);
    soap_instantiate_ns2__EventType(&ctx, 4, nullptr, nullptr, nullptr);
    soap_destroy(&ctx);  // deletes the two registered allocations (checked by the leak sanitizer)
    EXPECT_EQ(ctx.clist, nullptr);
    // Writing to owned and then deleting it shows that soap_destroy left the unregistered object
    // alone.
    owned->name = "still mine";
    delete owned;
}

TEST(WireObjects, PrimitiveArraysAreZeroed) {
    TestContext ctx;
    // A negative count gives one element, and it is zero-initialized.
    int* one = soap_new_int(&ctx, -5);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(*one, 0);
    char** texts = soap_new_string(&ctx, 2);
    ASSERT_NE(texts, nullptr);
    EXPECT_EQ(texts[0], nullptr);
    EXPECT_EQ(texts[1], nullptr);
    time_t* times = soap_new_time(&ctx, 3);
    ASSERT_NE(times, nullptr);
    EXPECT_EQ(times[2], 0);
}

TEST(WireObjects, DeletionCallbackRefusesUnknownTypes) {
    TestContext ctx;
    soap_clist record{};
    record.ptr = nullptr;
    record.type = 13;
    record.size = -1;
    // A record with a null pointer and a known class type has nothing to delete and returns
    // SOAP_OK.
    EXPECT_EQ(soap_fdelete(&ctx, &record), SOAP_OK);
    int value = 0;
    // &value is a stack address. These rows can pass without a crash only if the callback refuses
    // the non-class types instead of deleting.
    record.ptr = &value;
    for (int type : {1, 62, 66}) {
        record.type = type;
        EXPECT_EQ(soap_fdelete(&ctx, &record), SOAP_ERR) << type;
    }
}
