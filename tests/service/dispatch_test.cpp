// The dispatchers by type id and by element name, and the runtime's callbacks.
#include <gtest/gtest.h>

#include "soap_test_support.h"

#include <regex>

using namespace testing_service;

namespace {

// The object that soap_getelement reads from the first element of a bare document.
void* getElement(TestContext& ctx, std::istringstream& in, int& type) {
    ctx.is = &in;
    type = -1;
    void* object = nullptr;
    if (soap_begin_recv(&ctx) == SOAP_OK) object = soap_getelement(&ctx, nullptr, &type);
    ctx.is = nullptr;
    return object;
}

std::string declared(const std::string& element) {
    size_t end = element.find_first_of(" >");
    return element.substr(0, end) + " xmlns:ns2=\"" + kTypesNs + "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" +
           element.substr(end);
}

}  // namespace

TEST(Dispatch, ElementsOfAKnownTypeByName) {
    TestContext ctx;
    std::istringstream user(
        declared("<ns2:UserType><ns2:userID>5</ns2:userID><ns2:firstName>Ana</ns2:firstName>"
                 "</ns2:UserType>"));
    int type = 0;
    auto* u = static_cast<ns2__UserType*>(getElement(ctx, user, type));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(type, SOAP_TYPE_ns2__UserType);
    EXPECT_EQ(u->userID, 5);
    EXPECT_EQ(u->firstName, "Ana");
    EXPECT_EQ(u->soap, &ctx);

    TestContext ctx2;
    std::istringstream text(declared("<xsd:string>hello</xsd:string>"));
    auto* s = static_cast<std::string*>(getElement(ctx2, text, type));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(type, SOAP_TYPE_std__string);
    EXPECT_EQ(*s, "hello");

    TestContext ctx3;
    std::istringstream unknown(declared("<ns2:Nothing>1</ns2:Nothing>"));
    EXPECT_EQ(getElement(ctx3, unknown, type), nullptr);
    EXPECT_EQ(ctx3.error, SOAP_TAG_MISMATCH);
}

TEST(Dispatch, PutWritesTheDefaultTag) {
    TestContext ctx;
    std::ostringstream out;
    ctx.os = &out;
    ns2__PropertyType p;
    p.name = "status";
    p.__item = "0";
    ASSERT_EQ(soap_begin_send(&ctx), SOAP_OK);
    EXPECT_EQ(p.soap_put(&ctx, nullptr, nullptr), SOAP_OK);
    soap_end_send(&ctx);
    ctx.os = nullptr;
    EXPECT_NE(out.str().find("<ns2:PropertyType"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("name=\"status\">0</ns2:PropertyType>"), std::string::npos) << out.str();
}

TEST(Dispatch, InsertIntoAContainerChecksTheItemType) {
    TestContext ctx;
    ns2__PropertyType a, b;
    std::vector<ns2__PropertyType*> items = {&a};
    ns2__PropertyType* pointer = &b;
    ns2__UserType user;
    ns2__UserType* userPointer = &user;
    // Another type than the container's items: nothing changes.
    soap_finsert(&ctx, SOAP_TYPE_ns2__UserType, SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, &items, 0,
                 &userPointer, nullptr);
    EXPECT_EQ(items[0], &a);
    // The item type: the slot takes the pointer.
    soap_finsert(&ctx, SOAP_TYPE_ns2__PropertyType, SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, &items,
                 0, &pointer, nullptr);
    EXPECT_EQ(items[0], &b);
    // A slot the container does not have (any more): nothing is written.
    soap_finsert(&ctx, SOAP_TYPE_ns2__PropertyType, SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, &items,
                 5, &pointer, nullptr);
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(soap_fbase(SOAP_TYPE_ns2__PropertyType, SOAP_TYPE_ns2__UserType), 0);
}

namespace {

// What soap_putelement writes for an object of the given type id.
std::string putElement(const void* object, const char* tag, int type) {
    TestContext ctx;
    std::ostringstream out;
    ctx.os = &out;
    EXPECT_EQ(soap_begin_send(&ctx), SOAP_OK);
    EXPECT_EQ(soap_putelement(&ctx, object, tag, 0, type), SOAP_OK);
    soap_end_send(&ctx);
    ctx.os = nullptr;
    // Without the declaration and the namespace bindings that the first element carries.
    static const std::regex declarations("<\\?xml[^>]*>\n| xmlns:[A-Za-z0-9-]+=\"[^\"]*\"");
    return std::regex_replace(out.str(), declarations, "");
}

}  // namespace

TEST(Dispatch, PutElementByTypeId) {
    ns2__PropertyType p;
    p.name = "n";
    p.__item = "v";
    std::vector<ns2__PropertyType*> items = {&p};
    int number = 7;
    const struct {
        const void* object;
        const char* tag;
        int type;
        const char* expected;
    } cases[] = {
        {&p, "x", SOAP_TYPE_ns2__PropertyType, "<x name=\"n\">v</x>"},
        {&number, "x", SOAP_TYPE_int, "<x xsi:type=\"xsd:int\">7</x>"},
        {&p, "x", 0, ""},
        // Containers and wrappers have no writer here: an empty element with the tag, or nothing.
        {&items, "x", SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, "<x/>"},
        {&items, "-x", SOAP_TYPE_std__vectorTemplateOfPointerTons2__PropertyType, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(putElement(c.object, c.tag, c.type), c.expected) << c.type << " " << c.tag;
}

TEST(Dispatch, IndependentElementsOnlyWithAnEncodingStyle) {
    // A property referred to twice, marked while an encoding style was in force.
    for (const bool literal : {false, true}) {
        TestContext ctx;
        std::ostringstream out;
        ctx.os = &out;
        soap_begin(&ctx);
        ns2__PropertyType p;
        p.name = "n";
        ns2__PropertyType* twice[2] = {&p, &p};
        soap_markelement(&ctx, &twice[0], SOAP_TYPE_PointerTons2__PropertyType);
        soap_markelement(&ctx, &twice[1], SOAP_TYPE_PointerTons2__PropertyType);
        if (literal) ctx.encodingStyle = nullptr;
        ASSERT_EQ(soap_begin_send(&ctx), SOAP_OK);
        EXPECT_EQ(soap_putindependent(&ctx), SOAP_OK);
        soap_end_send(&ctx);
        ctx.os = nullptr;
        if (literal)
            EXPECT_EQ(out.str(), "");
        else
            EXPECT_NE(out.str().find("name=\"n\""), std::string::npos) << out.str();
    }
}
