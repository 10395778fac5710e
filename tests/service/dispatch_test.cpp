// The dispatchers by type id and by element name, and the runtime's callbacks.
#include <gtest/gtest.h>

#include "soap_test_support.h"

using namespace testing_service;

namespace {

// The object that soap_getelement reads from the first element of a bare document.
void *getElement(TestContext &ctx, std::istringstream &in, int &type)
{
    ctx.is = &in;
    type = -1;
    void *object = nullptr;
    if (soap_begin_recv(&ctx) == SOAP_OK)
        object = soap_getelement(&ctx, nullptr, &type);
    ctx.is = nullptr;
    return object;
}

std::string declared(const std::string &element)
{
    size_t end = element.find_first_of(" >");
    return element.substr(0, end) + " xmlns:ns2=\"" + kTypesNs +
           "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" + element.substr(end);
}

} // namespace

TEST(Dispatch, ElementsOfAKnownTypeByName)
{
    TestContext ctx;
    std::istringstream user(declared("<ns2:UserType><ns2:userID>5</ns2:userID><ns2:firstName>Ana</ns2:firstName>"
                                     "</ns2:UserType>"));
    int type = 0;
    auto *u = static_cast<ns2__UserType *>(getElement(ctx, user, type));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(type, SOAP_TYPE_ns2__UserType);
    EXPECT_EQ(u->userID, 5);
    EXPECT_EQ(u->firstName, "Ana");
    EXPECT_EQ(u->soap, &ctx);

    TestContext ctx2;
    std::istringstream text(declared("<xsd:string>hello</xsd:string>"));
    auto *s = static_cast<std::string *>(getElement(ctx2, text, type));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(type, SOAP_TYPE_std__string);
    EXPECT_EQ(*s, "hello");

    TestContext ctx3;
    std::istringstream unknown(declared("<ns2:Nothing>1</ns2:Nothing>"));
    EXPECT_EQ(getElement(ctx3, unknown, type), nullptr);
    EXPECT_EQ(ctx3.error, SOAP_TAG_MISMATCH);
}

TEST(Dispatch, PutWritesTheDefaultTag)
{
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

TEST(Dispatch, InsertIntoAContainerChecksTheItemType)
{
    TestContext ctx;
    ns2__PropertyType a, b;
    std::vector<ns2__PropertyType *> items = {&a};
    ns2__PropertyType *pointer = &b;
    ns2__UserType user;
    ns2__UserType *userPointer = &user;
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
