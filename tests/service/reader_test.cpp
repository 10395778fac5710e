// Reading replies: what the receive half makes of the shapes a peer may send.
#include <gtest/gtest.h>

#include "raw_listener.h"
#include "soap_test_support.h"

using namespace testing_service;

namespace {

struct Read {
    TestContext ctx;
    ns2__RenewCertificateResponseType response;
    int rc = -1;
    // With spare capacity, the property vector is given that much room, marked, before the
    // read, so that a write past its items shows in any build.
    explicit Read(const std::string& document, bool http = true, std::size_t spareCapacity = 0) {
        if (spareCapacity > 0) {
            response.property.assign(spareCapacity, marker());
            response.property.clear();
        }
        MemoryReply reply(&ctx, http ? httpReply(document) : document);
        rc = reply.receive(response);
    }
    static ns2__PropertyType* marker() {
        static ns2__PropertyType mark;
        return &mark;
    }
    // Whether anything was stored in the vector's room beyond its items (read as raw memory:
    // the vector's element type is a plain pointer).
    bool wroteBeyondItems() const {
        ns2__PropertyType* const* room = response.property.data();
        for (std::size_t i = response.property.size(); i < response.property.capacity(); ++i)
            if (room[i] != marker()) return true;
        return false;
    }
    std::string names() const {
        std::string text;
        for (const ns2__PropertyType* p : response.property)
            text += (p ? p->name + "=" + p->__item : std::string("<null>")) + ";";
        return text;
    }
};

std::string prop(const std::string& name, const std::string& value) {
    return "<ns2:property name=\"" + name + "\">" + value + "</ns2:property>";
}

// Reads the response element of a bare document with its top-level read, without the fault
// reading that the call does after a failure; gives the context's error.
int readResponseElement(soap& ctx, const std::string& document) {
    std::istringstream in(document);
    ctx.is = &in;
    ns2__RenewCertificateResponseType response;
    response.soap_default(&ctx);
    if (soap_begin_recv(&ctx) || soap_envelope_begin_in(&ctx) || soap_recv_header(&ctx) || soap_body_begin_in(&ctx))
        ADD_FAILURE() << "envelope not read: " << ctx.error;
    else
        response.soap_get(&ctx, "ns1:renewCertificateResponse", nullptr);
    ctx.is = nullptr;
    return ctx.error;
}

}  // namespace

TEST(ReadResponse, MembersInAnyOrderAndPropertiesInDocumentOrder) {
    const std::string shapes[] = {
        "<ns2:version>1.0</ns2:version>" + prop("status", "0") + prop("message", "ok") + prop("dsig", "QUJD"),
        prop("status", "0") + prop("message", "ok") + prop("dsig", "QUJD") + "<ns2:version>1.0</ns2:version>",
        prop("status", "0") + "<ns2:version>1.0</ns2:version>" + prop("message", "ok") + prop("dsig", "QUJD"),
        prop("status", "0") + "<ns2:unknown><ns2:deep><x>1</x></ns2:deep></ns2:unknown>" + prop("message", "ok") +
            "<ns2:version>1.0</ns2:version><ns2:version>2.0</ns2:version>" + prop("dsig", "QUJD"),
    };
    for (const std::string& content : shapes) {
        Read r(envelope(renewResponse(content)));
        ASSERT_EQ(r.rc, SOAP_OK) << content;
        EXPECT_EQ(r.ctx.error, SOAP_OK);
        EXPECT_EQ(r.response.version, "1.0") << content;
        EXPECT_EQ(r.names(), "status=0;message=ok;dsig=QUJD;") << content;
        EXPECT_EQ(r.response.soap, &r.ctx);
    }
}

TEST(ReadResponse, ItemShapes) {
    struct Case {
        std::string content;
        std::string names;
    } cases[] = {
        {"<ns2:property xsi:nil=\"true\"/>" + prop("status", "0"), "<null>;status=0;"},
        {"<ns2:property>v</ns2:property>", "=v;"},
        {"<ns2:property ns2:name=\"status\">v</ns2:property>", "=v;"},
        {"<ns2:property name=\"message\"/>", "message=;"},
        {"<ns2:property name=\"a\"></ns2:property>", "a=;"},
        {"<ns2:property name=\" x \">a &amp; b&#10;c</ns2:property>", " x =a & b\nc;"},
        {"<version>9</version><other:version xmlns:other=\"urn:other\">9</other:version>", ""},
    };
    for (const Case& c : cases) {
        Read r(envelope(renewResponse(c.content)));
        ASSERT_EQ(r.rc, SOAP_OK) << c.content;
        EXPECT_EQ(r.names(), c.names) << c.content;
        EXPECT_TRUE(r.response.version.empty());
    }
}

TEST(ReadResponse, EmptyResponseElementAndOtherPrefix) {
    Read empty(envelope("<ns1:renewCertificateResponse/>"));
    EXPECT_EQ(empty.rc, SOAP_OK);
    EXPECT_TRUE(empty.response.property.empty());

    Read prefixed(envelope("<x:renewCertificateResponse xmlns:x=\"" + std::string(kServiceNs) +
                           "\"><ns2:version>3</ns2:version></x:renewCertificateResponse>"));
    EXPECT_EQ(prefixed.rc, SOAP_OK);
    EXPECT_EQ(prefixed.response.version, "3");

    // The same local name in another namespace is not the response: the body is read as a
    // fault, which this is not.
    Read foreign(
        envelope("<x:renewCertificateResponse xmlns:x=\"urn:other\"><ns2:version>3</ns2:version>"
                 "</x:renewCertificateResponse>"));
    EXPECT_NE(foreign.rc, SOAP_OK);
    EXPECT_EQ(foreign.rc, foreign.ctx.error);
    EXPECT_TRUE(foreign.response.version.empty());
}

TEST(ReadResponse, FailuresInsideTheMessage) {
    struct Case {
        std::string document;
        int error;
    } cases[] = {
        // an envelope element where a member is expected
        {envelope(renewResponse(prop("status", "0") + "<SOAP-ENV:Fault><faultcode>x</faultcode></SOAP-ENV:Fault>")),
         SOAP_TAG_MISMATCH},
        // a header entry that must be understood, even with a good body
        {envelope(renewResponse(prop("status", "0")),
                  "<h:Auth xmlns:h=\"urn:h\" SOAP-ENV:mustUnderstand=\"1\">x</h:Auth>"),
         SOAP_MUSTUNDERSTAND},
    };
    for (const Case& c : cases) {
        Read r(c.document);
        EXPECT_EQ(r.rc, c.error) << c.document;
        EXPECT_EQ(r.ctx.error, c.error);
    }
    // A header entry that need not be understood is skipped.
    Read skipped(envelope(renewResponse(prop("status", "0")), "<h:Auth xmlns:h=\"urn:h\">x</h:Auth>"));
    EXPECT_EQ(skipped.rc, SOAP_OK);
    EXPECT_EQ(skipped.names(), "status=0;");
}

TEST(ReadResponse, Soap12EnvelopeAndItsFault) {
    Read good(envelope(renewResponse(prop("status", "0")), "", kSoap12Env));
    EXPECT_EQ(good.rc, SOAP_OK);
    EXPECT_EQ(good.ctx.version, 2);
    EXPECT_EQ(good.names(), "status=0;");

    Read fault(
        envelope("<SOAP-ENV:Fault><SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value>"
                 "</SOAP-ENV:Code><SOAP-ENV:Reason><SOAP-ENV:Text xml:lang=\"en\">bad request</SOAP-ENV:Text>"
                 "</SOAP-ENV:Reason></SOAP-ENV:Fault>",
                 "", kSoap12Env));
    EXPECT_EQ(fault.rc, SOAP_CLI_FAULT);  // a Sender fault
    EXPECT_EQ(fault.ctx.version, 2);
    ASSERT_NE(*soap_faultstring(&fault.ctx), nullptr);
    EXPECT_STREQ(*soap_faultstring(&fault.ctx), "bad request");
    EXPECT_TRUE(fault.response.property.empty());
}

TEST(ReadResponse, Soap11Fault) {
    Read fault(
        envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>no such order"
                 "</faultstring><detail><x>42</x></detail></SOAP-ENV:Fault>"));
    EXPECT_EQ(fault.rc, SOAP_SVR_FAULT);  // a Server fault
    EXPECT_EQ(fault.ctx.version, 1);
    EXPECT_STREQ(*soap_faultstring(&fault.ctx), "no such order");
    EXPECT_STREQ(*soap_faultcode(&fault.ctx), "SOAP-ENV:Server");
}

TEST(ReadResponse, TrailingElementsAfterTheResponse) {
    // Known ones become objects of the context, unknown ones are skipped.
    Read r(envelope(renewResponse(prop("status", "0")) +
                    "<ns2:PropertyType name=\"x\">y</ns2:PropertyType><ns2:whatever><a/></ns2:whatever>"));
    EXPECT_EQ(r.rc, SOAP_OK);
    EXPECT_EQ(r.names(), "status=0;");

    // An envelope element after the response fails the read of the response element; the
    // call then looks for a fault, finds none and reports the failure.
    const std::string junk = envelope(renewResponse(prop("status", "0")) + "<SOAP-ENV:Junk/>");
    Read call(junk);
    EXPECT_NE(call.rc, SOAP_OK);
    EXPECT_EQ(call.rc, call.ctx.error);

    TestContext ctx;
    std::istringstream in(junk);
    ctx.is = &in;
    ns2__RenewCertificateResponseType response;
    response.soap_default(&ctx);
    ASSERT_EQ(
        soap_begin_recv(&ctx) || soap_envelope_begin_in(&ctx) || soap_recv_header(&ctx) || soap_body_begin_in(&ctx), 0);
    EXPECT_EQ(response.soap_get(&ctx, "ns1:renewCertificateResponse", nullptr), nullptr);
    EXPECT_EQ(ctx.error, SOAP_TAG_MISMATCH);
    ASSERT_EQ(response.property.size(), 1u);
    ctx.is = nullptr;
}

TEST(ReadResponse, NotXml) {
    Read r("<<<");
    EXPECT_NE(r.rc, SOAP_OK);
    EXPECT_EQ(r.rc, r.ctx.error);
}

TEST(ReadResponse, ManyPropertiesUpToTheItemLimit) {
    Read most(envelope(renewResponse(properties(100001))));
    ASSERT_EQ(most.rc, SOAP_OK);
    ASSERT_EQ(most.response.property.size(), 100001u);
    EXPECT_EQ(most.response.property[100000]->name, "p100000");

    Read tooMany(envelope(renewResponse(properties(100002))));
    EXPECT_EQ(tooMany.rc, SOAP_OCCURS);
}

namespace {

// Reads one element of class T from a bare XML document with the generated read function.
template <class T>
int readBare(soap& ctx, T& object, const std::string& xml, int (*read)(soap*, T*)) {
    std::istringstream in(xml);
    ctx.is = &in;
    int rc = read(&ctx, &object);
    ctx.is = nullptr;
    return rc;
}

std::string bare(const std::string& name, const std::string& content) {
    return "<ns2:" + name + " xmlns:ns2=\"" + kTypesNs + "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
           content + "</ns2:" + name + ">";
}

}  // namespace

TEST(ReadClass, IntAndDateTimeMembers) {
    struct Case {
        std::string content;
        int error;
    } cases[] = {
        {"<ns2:userID>7</ns2:userID><ns2:timestamp>2026-01-02T03:04:05Z</ns2:timestamp>", SOAP_OK},
        {"<ns2:userID></ns2:userID>", SOAP_EMPTY},
        {"<ns2:userID/>", SOAP_EMPTY},
        {"<ns2:userID xsi:nil=\"true\"/>", SOAP_EMPTY},
        {"<ns2:userID>seven</ns2:userID>", SOAP_TYPE},
        {"<ns2:userID>99999999999</ns2:userID>", SOAP_TYPE},
        {"<ns2:timestamp>yesterday</ns2:timestamp>", SOAP_TYPE},
        {"<ns2:timestamp/>", SOAP_EMPTY},
    };
    for (const Case& c : cases) {
        TestContext ctx;
        ns2__EventType event;
        EXPECT_EQ(readBare(ctx, event, bare("EventType", c.content), soap_read_ns2__EventType), c.error) << c.content;
        if (c.error == SOAP_OK) {
            EXPECT_EQ(event.userID, 7);
            EXPECT_EQ(event.timestamp, 1767323045);
        }
    }
}

TEST(ReadClass, NillableAndHexMembers) {
    TestContext ctx;
    ns2__UserPasswordType pw;
    ASSERT_EQ(readBare(ctx, pw,
                       bare("UserPasswordType",
                            "<ns2:password>0aFF</ns2:password><ns2:user xsi:nil=\"true\"/>"
                            "<ns2:creationTime>1970-01-01T00:01:00Z</ns2:creationTime>"),
                       soap_read_ns2__UserPasswordType),
              SOAP_OK);
    ASSERT_EQ(pw.password.__size, 2);
    EXPECT_EQ(pw.password.__ptr[0], 0x0a);
    EXPECT_EQ(pw.password.__ptr[1], 0xff);
    EXPECT_EQ(pw.user, nullptr);
    EXPECT_EQ(pw.creationTime, 60);

    ns2__UserPasswordType bad;
    EXPECT_EQ(readBare(ctx, bad, bare("UserPasswordType", "<ns2:password>0g</ns2:password>"),
                       soap_read_ns2__UserPasswordType),
              SOAP_TYPE);
}

TEST(ReadResponse, ReferencesBetweenElements) {
    // A property given by reference to one that carries an id: the vector gets a slot that the
    // runtime fills when it resolves the reference at the end of the message.
    Read resolved(
        envelope(renewResponse("<ns2:property name=\"a\" id=\"i1\">x</ns2:property>"
                               "<ns2:property href=\"#i1\"/>")));
    EXPECT_EQ(resolved.rc, SOAP_OK);
    ASSERT_EQ(resolved.response.property.size(), 2u);
    EXPECT_NE(resolved.response.property[0], nullptr);
    EXPECT_EQ(resolved.response.property[1], resolved.response.property[0]) << "the reference is the same object";
    EXPECT_EQ(resolved.names(), "a=x;a=x;");

    // Duplicate ids: the first element of an id is kept. A reference resolved at the end of the
    // reply may then have a place beyond the items the vector still holds, and nothing may be
    // written there.
    const auto withId = [](const char* name, const char* id, const char* value) {
        return std::string("<ns2:property name=\"") + name + "\" id=\"" + id + "\">" + value + "</ns2:property>";
    };
    const std::string reference = "<ns2:property href=\"#i1\"/>";
    const struct {
        std::string content;
        const char* names;
    } duplicates[] = {
        {withId("a", "i1", "x") + reference + "<ns2:PropertyType id=\"i1\">t</ns2:PropertyType>", "a=x;a=x;"},
        {withId("a", "i1", "x") + withId("b", "i1", "y"), "a=x;"},
        {reference + withId("a", "i1", "x") + withId("b", "i1", "y"), "a=x;a=x;"},
        {reference + reference + withId("a", "i1", "x") + withId("b", "i1", "y"), "a=x;a=x;a=x;"},
    };
    for (const auto& d : duplicates) {
        Read r(envelope(renewResponse(d.content)), true, 64);
        EXPECT_EQ(r.rc, SOAP_OK) << d.content;
        EXPECT_EQ(r.names(), d.names) << d.content;
        EXPECT_FALSE(r.wroteBeyondItems()) << d.content;
    }

    // Broken references must end the read with a code, never write past the vector.
    const std::string broken[] = {
        "<ns2:property href=\"#nowhere\"/><ns2:property href=\"#nowhere\"/>",
        "<ns2:property href=\"#i2\"/><ns2:version id=\"i2\">1</ns2:version>",
    };
    const int expected[] = {SOAP_MISSING_ID, SOAP_HREF};
    for (std::size_t i = 0; i < std::size(broken); ++i) {
        Read r(envelope(renewResponse(broken[i]) + "<ns2:PropertyType id=\"i1\">t</ns2:PropertyType>"), false, 64);
        EXPECT_EQ(r.rc, expected[i]) << broken[i];
        EXPECT_EQ(r.rc, r.ctx.error) << broken[i];
        EXPECT_FALSE(r.wroteBeyondItems()) << broken[i];
        r.names();  // every item is either null or a whole object
    }
}

TEST(ReadResponse, StrictModeChecksTheContract) {
    struct Case {
        std::string content;
        int error;
    } cases[] = {
        {"<ns2:version>1</ns2:version>" + prop("status", "0"), SOAP_OK},
        {"<ns2:version>1</ns2:version><ns2:property>0</ns2:property>", SOAP_REQUIRED},
        {prop("status", "0"), SOAP_OCCURS},             // no version
        {"<ns2:version>1</ns2:version>", SOAP_OCCURS},  // [1..n] properties, none given
        {"<ns2:version>1</ns2:version>" + prop("a", "b") + "<ns2:extra/>", SOAP_TAG_MISMATCH},
        {"<ns2:version>1</ns2:version><ns2:property name=\"a\" xsi:nil=\"true\"/>", SOAP_OK},
    };
    for (const Case& c : cases) {
        TestContext ctx;
        soap_set_imode(&ctx, SOAP_XML_STRICT);
        EXPECT_EQ(readResponseElement(ctx, envelope(renewResponse(c.content))), c.error) << c.content;
    }
}

namespace {

size_t propertiesMade(soap& ctx) {
    size_t n = 0;
    for (soap_clist* c = ctx.clist; c; c = c->next) n += c->type == SOAP_TYPE_ns2__PropertyType;
    return n;
}

}  // namespace

TEST(ReadResponse, TrailingElementsAreReadOnlyInSoap11) {
    const std::string trailing = "<ns2:PropertyType name=\"x\">y</ns2:PropertyType>";
    const struct {
        const char* envNs;
        size_t made;
    } cases[] = {{kSoap11Env, 2}, {kSoap12Env, 1}};
    for (const auto& c : cases) {
        TestContext ctx;
        EXPECT_EQ(readResponseElement(ctx, envelope(renewResponse(prop("status", "0")) + trailing, "", c.envNs)),
                  SOAP_OK)
            << c.envNs;
        EXPECT_EQ(propertiesMade(ctx), c.made) << c.envNs;
    }
}

TEST(ReadResponse, StrictModeSkipsUnknownHeaderEntries) {
    TestContext ctx;
    soap_set_imode(&ctx, SOAP_XML_STRICT);
    EXPECT_EQ(readResponseElement(ctx, envelope(renewResponse("<ns2:version>1</ns2:version>" + prop("a", "b")),
                                                "<h:Trace xmlns:h=\"urn:h\">x</h:Trace>")),
              SOAP_OK);
}
