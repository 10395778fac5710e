// The fault text of a failed service call and the server-error dialog that shows it.
#include "app/server_error_dlg.h"

#include "res/resource.h"
#include "test_support.h"
#include "../platform/ui/window_reading.h"

#include <platform/dialog_driver.h>
#include <service/binding.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

namespace {

using platform::testing::DialogDriver;
using platform::testing::ModalWindow;

// The HTTP head before each reply; SOAP 1.1 replies carry text/xml and SOAP 1.2 replies carry
// application/soap+xml.
const std::string kHttp11 = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\n\r\n";
const std::string kHttp12 = "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/soap+xml\r\n\r\n";
// Opens a SOAP 1.1 envelope. Every 1.1 case closes it with kEnd11.
const std::string kEnvelope11 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:ns1=\"http://ca.tarvel.example/velmark-20060729/\"><SOAP-ENV:Body><SOAP-ENV:Fault>";
const std::string kEnd11 = "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The runtime reads `reply` as the answer to renewCertificate, as after a real call.
void receive(struct soap& ctx, std::istringstream& in) {
    // The runtime reads its input from this stream. The call must fail: a fault reply ends the
    // receive with an error, and the fault stays in the context for formatSoapFault.
    ctx.is = &in;
    // This is only the target the receive call needs. Nothing reads it afterwards.
    ns2__RenewCertificateResponseType response;
    EXPECT_NE(soap_recv___ns1__renewCertificate(&ctx, response), SOAP_OK);
}

// Each row either runs `prepare` to build the context state, or reads `reply` through `receive`.
// The loop below chooses between them by whether `prepare` is set.
struct FaultCase {
    const char* name;
    std::string reply;  // read as the service's answer; empty: see `prepare`
    // Brings the context into its state and gives the pointer to pass; null: `reply` is read.
    std::function<struct soap*(struct soap&)> prepare;
    std::string before;    // what the output holds before the call
    std::string expected;  // the output after it
};

TEST(FaultText, DescribesTheStateOfTheContext) {
    // A transport failure before any SOAP was read: the runtime's own description of the
    // error, taken from a twin context in the same state.
    std::string eofCode;
    std::string eofReason;
    {
        // With empty input, soap_begin_recv fails at end of input before any envelope is read.
        std::istringstream empty("");
        soap twin;
        twin.is = &empty;
        ASSERT_NE(soap_begin_recv(&twin), SOAP_OK);
        // No fault code exists until soap_set_fault fills one in from the error. The last case
        // relies on this state.
        ASSERT_EQ(*soap_faultcode(&twin), nullptr);
        soap_set_fault(&twin);
        eofCode = *soap_faultcode(&twin);
        eofReason = *soap_faultstring(&twin);
        soap_destroy(&twin);
        soap_end(&twin);
    }
    EXPECT_EQ(eofCode, "SOAP-ENV:Client");

    // A null context gives the not-initialised text, and it replaces "old".
    const std::vector<FaultCase> cases = {{"no context", "", [](struct soap&) -> struct soap* {return nullptr;
}
, "old", "Error: soap struct not initialized"
}  // namespace
,
    {"not initialised (state 0)", "",
     [](struct soap& ctx) {
         // An error is set first, so this row proves that state 0 takes precedence over any error:
         // the text equals the null-context text.
         ctx.error = SOAP_EOF;
         soap_done(&ctx);
         EXPECT_EQ(ctx.state, 0);
         return &ctx;
     },
     "old", "Error: soap struct not initialized"},
    {"initialised, no error", "", [](struct soap& ctx) { return &ctx; }, "kept as it was", "kept as it was"},
    {"SOAP 1.1 fault with a subcode and a detail",
     kHttp11 + kEnvelope11 +
         "<faultcode>SOAP-ENV:Client</faultcode><faultstring>Zahtev odbijen</faultstring>"
         "<SOAP-ENV:Code><SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode>"
         "<SOAP-ENV:Value>ns1:Refused</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Code>"
         "<detail>order 42 unknown</detail>" +
         kEnd11,
     nullptr, "old text",
     "SOAP 1.1 fault: SOAP-ENV:Client [no subcode]\n\"Zahtev odbijen\"\nDetail: order 42 unknown\n"},
    {"SOAP 1.1 fault without detail",
     kHttp11 + kEnvelope11 + "<faultcode>SOAP-ENV:Server</faultcode><faultstring>busy</faultstring>" + kEnd11, nullptr,
     "", "SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\n\"busy\"\nDetail: [no detail]\n"},
    {"SOAP 1.2 fault with a subcode",
     kHttp12 +
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:v=\"http://ca.tarvel.example/velmark-20060729/\"><env:Body><env:Fault><env:Code>"
         "<env:Value>env:Sender</env:Value><env:Subcode><env:Value>v:OrderNotFound</env:Value></env:Subcode>"
         "</env:Code><env:Reason><env:Text xml:lang=\"en\">no order</env:Text></env:Reason>"
         "<env:Detail>order 42</env:Detail></env:Fault></env:Body></env:Envelope>",
     nullptr, "", "SOAP 1.2 fault: SOAP-ENV:Sender [ns1:OrderNotFound]\n\"no order\"\nDetail: order 42\n"},
    {"SOAP 1.2 fault without a subcode or detail",
     kHttp12 +
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\"><env:Body><env:Fault><env:Code>"
         "<env:Value>env:Receiver</env:Value></env:Code><env:Reason><env:Text xml:lang=\"en\">down</env:Text>"
         "</env:Reason></env:Fault></env:Body></env:Envelope>",
     nullptr, "", "SOAP 1.2 fault: SOAP-ENV:Receiver [no subcode]\n\"down\"\nDetail: [no detail]\n"},
    {"version 0, error without fault code", "",
     [](struct soap& ctx) {
         // The stream is static because ctx.is still points at it after the lambda returns. A
         // local stream would be gone before formatSoapFault runs.
         static std::istringstream empty;
         // The stream is reset to empty text and good flags, so it starts every run the same way.
         empty.str("");
         empty.clear();
         ctx.is = &empty;
         // This fails like the twin's receive did. The expected code and reason below are the ones
         // the twin got from soap_set_fault, with "Error -1" in place of a version.
         soap_begin_recv(&ctx);
         EXPECT_EQ(ctx.version, 0);
         EXPECT_EQ(*soap_faultcode(&ctx), nullptr);
         return &ctx;
     },
     "", "Error -1 fault: " + eofCode + " [no subcode]\n\"" + eofReason + "\"\nDetail: [no detail]\n"},
}
;
for (const FaultCase& each : cases) {
    SCOPED_TRACE(each.name);
    soap ctx;
    std::istringstream in(each.reply);
    // Only `prepare` can change the pointer, and only the no-context row returns null. ctx itself
    // is still cleaned up below.
    struct soap* context = &ctx;
    if (each.prepare) {
        context = each.prepare(ctx);
    } else {
        receive(ctx, in);
    }
    // The output starts with `before`, so each row shows whether the text was replaced ("old") or
    // kept ("kept as it was").
    CString text(each.before.c_str());
    formatSoapFault(context, text);
    EXPECT_EQ(text.str(), each.expected);
    // Frees what the runtime allocated while reading this row's reply, before the next row builds
    // a new context.
    soap_destroy(&ctx);
    soap_end(&ctx);
}
}

TEST(FaultText, ACopyOfAnInitialisedContextIsUsable) {
    soap original;
    struct soap* copy = soap_copy(&original);
    ASSERT_NE(copy, nullptr);
    // A copy is in state SOAP_COPY rather than the state of the original, yet it must not get the
    // not-initialised text.
    ASSERT_EQ(copy->state, SOAP_COPY);
    copy->error = SOAP_EOF;
    CString copied;
    formatSoapFault(copy, copied);
    // rfind with position 0 matches only at the start, so this checks a prefix.
    EXPECT_EQ(copied.str().rfind("Error -1 fault: ", 0), 0u) << copied.str();
    soap_destroy(copy);
    soap_end(copy);
    // soap_copy allocated the copy, so besides the cleanup it needs soap_free.
    soap_free(copy);
}

// The dialog, with what its icon control holds once it is up.
class CRecordingServerErrorDlg : public CServerErrorDlg {
public:
    HICON shownIcon = nullptr;

protected:
    BOOL OnInitDialog() override {
        // The base call runs first because it sets the icon control; reading the icon earlier
        // would give null.
        BOOL result = CServerErrorDlg::OnInitDialog();
        shownIcon = icon.GetIcon();
        return result;
    }
};

TEST(ServerErrorDialog, ShowsTheMessageAndLongDetailsReadOnly) {
    std::string details;
    for (int line = 1; line <= 40; ++line) {
        // CR LF goes only between lines, not after the last one, so the box returns exactly
        // `details`.
        if (line > 1) details += "\r\n";
        details += "Linija " + std::to_string(line) + ": " + std::string(static_cast<std::size_t>(line * 3), 'x') +
                   " kraj reda";
    }
    CString expectedMessage;
    ASSERT_TRUE(expectedMessage.LoadString(IDS_SERVER_ERROR));

    DialogDriver driver;
    CRecordingServerErrorDlg dialog;
    // A new dialog already holds the IDS_SERVER_ERROR string as its message and has empty details.
    EXPECT_EQ(dialog.message, expectedMessage);
    EXPECT_TRUE(dialog.details.IsEmpty());
    dialog.details = details.c_str();
    INT_PTR result = 0;
    const bool clean = driver.run([&] { result = dialog.DoModal(); },
                                  [&](DialogDriver& d) {
                                      ModalWindow window = d.waitForModal();
                                      ASSERT_TRUE(window.valid());
                                      EXPECT_EQ(window.caption(), "Dialog");
                                      EXPECT_EQ(window.text(IDC_ERROR_MESSAGE), expectedMessage.str());
                                      // Each CR LF pair is a line of the box and comes back as one.
                                      EXPECT_EQ(window.text(IDC_ERROR_DETAILS), details);
                                      EXPECT_TRUE(window.readOnly(IDC_ERROR_DETAILS));
                                      // Typing into the read-only box must leave its text
                                      // unchanged.
                                      window.typeKeys(IDC_ERROR_DETAILS, "abc");
                                      EXPECT_EQ(window.text(IDC_ERROR_DETAILS), details);
                                      // The template's 345 x 148 dialog units at base units 6 x 13.
                                      const auto size = window.clientSize();
                                      // Horizontal dialog units are quarters of the base width:
                                      // 345 × 6 / 4 = 517.5, rounded to 518. Vertically, 148 × 13
                                      // / 8 = 240.5 gives 241.
                                      EXPECT_EQ(size.width, 518);
                                      EXPECT_EQ(size.height, 241);
                                      EXPECT_FALSE(window.screenshot("server_error_dialog").empty());
                                      window.click(IDOK);
                                  });
    EXPECT_TRUE(clean);
    EXPECT_EQ(result, IDOK);
    // LoadIconA with a null instance returns the shared system icon, so equal handles mean the
    // control shows the system warning icon.
    EXPECT_EQ(dialog.shownIcon, LoadIconA(nullptr, IDI_WARNING));
    EXPECT_NE(dialog.shownIcon, nullptr);
}

// The details box breaks lines only at CR LF: the fault text shows line by line once its line
// feeds are made CR LF, and a service message with bare line feeds shows unbroken.
TEST(ServerErrorDialog, DetailsBreakLinesOnlyAtCarriageReturnLineFeed) {
    const struct {
        const char* details;
        int lines;
    } cases[] = {
        {"SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\r\n\"busy\"\r\nDetail: [no detail]\r\n", 3},
        {"SOAP 1.1 fault: SOAP-ENV:Server [no subcode]\n\"busy\"\nDetail: [no detail]\n", 1},
        {"Error code: -7\r\nDetails:\r\nPrvi red\nDrugi red", 3},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.details);
        CServerErrorDlg dialog;
        dialog.details = each.details;
        DialogDriver driver;
        const auto run = driver.runModal(dialog, [&](DialogDriver&, ModalWindow& window) {
            EXPECT_EQ(window.text(IDC_ERROR_DETAILS), each.details);
            // screenshot returns the saved file's path, which QImage then loads.
            const QImage image(QString::fromStdString(window.screenshot("server_error_details")));
            const auto box = window.geometry(IDC_ERROR_DETAILS);
            EXPECT_EQ(
                quilmo::uitest::textLinesIn(image, QRect(box.x, box.y, box.width, box.height).adjusted(4, 4, -4, -4)),
                each.lines);
            window.click(IDOK);
        });
        // The dialog must both have opened and ended cleanly.
        EXPECT_TRUE(run.opened && run.clean);
    }
}

// Escape and the close box both end the dialog as Cancel, never as OK.
TEST(ServerErrorDialog, EscapeAndTheCloseBoxEndIt) {
    EXPECT_EQ(
        quilmo::apptest::runDialog<CServerErrorDlg>([](DialogDriver&, ModalWindow& window) { window.pressEscape(); }),
        IDCANCEL);
    EXPECT_EQ(
        quilmo::apptest::runDialog<CServerErrorDlg>([](DialogDriver&, ModalWindow& window) { window.closeBox(); }),
        IDCANCEL);
}

}  // namespace
