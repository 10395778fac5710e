#include "loopback/der_edit.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <vector>

namespace loopback {
namespace {

// An item of an encoding as a tree, written out again with its lengths worked out anew.
struct Node {
    Bytes tag;  // the identifier octets
    bool constructed = false;
    Bytes content;  // of a primitive item
    std::vector<Node> children;
    int extraLengthOctets = 0;  // the length written with this many octets more than needed
    bool indefinite = false;
};

// Reads one item from [p, end); definite lengths only (the CA writes DER).
bool parse(const unsigned char*& p, const unsigned char* end, Node& node) {
    if (p == end) return false;
    node.constructed = (*p & 0x20) != 0;
    node.tag.assign(p, p + 1);
    if ((*p++ & 0x1f) == 0x1f) {
        while (p != end && (*p & 0x80) != 0) node.tag.push_back(*p++);
        if (p == end) return false;
        node.tag.push_back(*p++);
    }
    if (p == end) return false;
    size_t length = *p++;
    if (length == 0x80) return false;
    if (length > 0x80) {
        const size_t octets = length & 0x7f;
        if (static_cast<size_t>(end - p) < octets) return false;
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = length << 8 | *p++;
    }
    if (static_cast<size_t>(end - p) < length) return false;
    const unsigned char* const itemEnd = p + length;
    if (!node.constructed) {
        node.content.assign(p, itemEnd);
        p = itemEnd;
        return true;
    }
    while (p != itemEnd) {
        node.children.emplace_back();
        if (!parse(p, itemEnd, node.children.back())) return false;
    }
    return true;
}

std::optional<Node> parse(const Bytes& bytes) {
    Node node;
    const unsigned char* p = bytes.data();
    if (!parse(p, p + bytes.size(), node) || p != bytes.data() + bytes.size()) return std::nullopt;
    return node;
}

void write(const Node& node, Bytes& out) {
    Bytes content = node.content;
    if (node.constructed) {
        content.clear();
        for (const Node& child : node.children) write(child, content);
    }
    out.insert(out.end(), node.tag.begin(), node.tag.end());
    if (node.indefinite) {
        out.push_back(0x80);
        out.insert(out.end(), content.begin(), content.end());
        out.insert(out.end(), {0x00, 0x00});
        return;
    }
    Bytes digits;
    for (size_t length = content.size(); length != 0; length >>= 8)
        digits.insert(digits.begin(), static_cast<unsigned char>(length & 0xff));
    digits.insert(digits.begin(), static_cast<size_t>(node.extraLengthOctets), 0x00);
    if (content.size() < 0x80 && node.extraLengthOctets == 0) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        out.push_back(static_cast<unsigned char>(0x80 | digits.size()));
        out.insert(out.end(), digits.begin(), digits.end());
    }
    out.insert(out.end(), content.begin(), content.end());
}

Bytes encode(const Node& node) {
    Bytes out;
    write(node, out);
    return out;
}

Node primitive(unsigned char tag, Bytes content) {
    Node node;
    node.tag = {tag};
    node.content = std::move(content);
    return node;
}

Node constructed(unsigned char tag, std::vector<Node> children) {
    Node node;
    node.tag = {tag};
    node.constructed = true;
    node.children = std::move(children);
    return node;
}

Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The parts of the to-be-signed part, by position in a version 3 certificate.
constexpr size_t kSerial = 1, kSignature = 2, kIssuer = 3, kValidity = 4, kSubject = 5, kSubjectKey = 6;

// A part of the to-be-signed part by its position in a version 3 certificate, also when the
// version has been left out.
Node& field(Node& tbs, size_t index) {
    return tbs.children[tbs.children.front().tag == Bytes{0xa0} ? index : index - 1];
}

Node* extensions(Node& tbs) {
    Node& last = tbs.children.back();
    return last.tag == Bytes{0xa3} && !last.children.empty() ? &last.children.front() : nullptr;
}

// The extension whose identifier is id (the OID's content octets), or null.
Node* extension(Node& tbs, const Bytes& id) {
    if (Node* list = extensions(tbs))
        for (Node& candidate : list->children)
            if (!candidate.children.empty() && candidate.children.front().content == id) return &candidate;
    return nullptr;
}

const Bytes kKeyUsage = {0x55, 0x1d, 0x0f};
const Bytes kBasicConstraints = {0x55, 0x1d, 0x13};
// 1.3.6.1.4.1.55555.1, a private arc nobody decodes.
const Bytes kUnknownExtension = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x83, 0xb2, 0x03, 0x01};

// The value (OCTET STRING contents) of an extension, as a tree.
std::optional<Node> valueOf(const Node& ext) { return parse(ext.children.back().content); }

// A UTCTime `days` from now.
Node utcTime(long days) {
    const std::time_t when = std::time(nullptr) + days * 86400;
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%y%m%d%H%M%SZ", &utc);
    return primitive(0x17, Bytes(text, text + 13));
}

// The value node of the subject's last attribute.
Node& lastSubjectText(Node& tbs) { return field(tbs, kSubject).children.back().children.front().children.back(); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Changes the certificate's to-be-signed part, and with it at most its outer signature
// algorithm; false when the change does not apply.
bool changeSigned(Node& certificate, const std::string& change) {
    Node& tbs = certificate.children.front();
    const std::vector<std::string> parts = split(change, ':');
    const std::string& what = parts.front();
    Node* usage = extension(tbs, kKeyUsage);
    if (change == "critical01") {
        if (usage == nullptr || usage->children.size() != 3) return false;
        usage->children[1].content = {0x01};
        return true;
    }
    if (change == "criticalfalse") {
        Node* basic = extension(tbs, kBasicConstraints);
        if (basic == nullptr || basic->children.size() != 2) return false;
        basic->children.insert(basic->children.begin() + 1, primitive(0x01, {0x00}));
        return true;
    }
    if (change == "cafalse") {
        Node* basic = extension(tbs, kBasicConstraints);
        if (basic == nullptr) return false;
        basic->children.back().content = encode(constructed(0x30, {primitive(0x01, {0x00})}));
        return true;
    }
    if (change == "innerlongform" || change == "unusedbits") {
        std::optional<Node> bits = usage != nullptr ? valueOf(*usage) : std::nullopt;
        if (!bits) return false;
        if (change == "innerlongform") {
            bits->extraLengthOctets = 1;
        } else {
            if (bits->content.size() < 2 || bits->content.front() == 0) return false;
            bits->content.back() |= 0x01;
        }
        usage->children.back().content = encode(*bits);
        return true;
    }
    if (change == "serialpadded") {
        field(tbs, kSerial).content.insert(field(tbs, kSerial).content.begin(), 0x00);
        return true;
    }
    if (what == "serial" && parts.size() == 2) {
        field(tbs, kSerial).content = fromHex(parts[1]);
        return true;
    }
    if (change == "subjectconstructed") {
        Node& text = lastSubjectText(tbs);
        text = constructed(static_cast<unsigned char>(text.tag.front() | 0x20), {text});
        return true;
    }
    if (change == "multibytetag") {
        Node& text = lastSubjectText(tbs);
        text.tag = {0x1f, text.tag.front()};
        return true;
    }
    if (what == "subjectrdn" && parts.size() == 4) {
        const Bytes tag = fromHex(parts[2]);
        if (tag.size() != 1) return false;
        field(tbs, kSubject)
            .children.push_back(constructed(0x31, {constructed(0x30, {primitive(0x06, fromHex(parts[1])),
                                                                      primitive(tag.front(), fromHex(parts[3]))})}));
        return true;
    }
    if (what == "rdnpair" && parts.size() == 2 && (parts[1] == "ascending" || parts[1] == "descending")) {
        // The last two RDNs joined: two values in one RDN, in the order asked for.
        Node& subject = field(tbs, kSubject);
        if (subject.children.size() < 2) return false;
        const Node last = subject.children.back();
        subject.children.pop_back();
        std::vector<Node>& values = subject.children.back().children;
        values.insert(values.end(), last.children.begin(), last.children.end());
        std::sort(values.begin(), values.end(),
                  [&](const Node& a, const Node& b) { return (encode(a) < encode(b)) == (parts[1] == "ascending"); });
        return true;
    }
    if (what == "emptyrdn" && parts.size() == 2 && (parts[1] == "subject" || parts[1] == "issuer")) {
        field(tbs, parts[1] == "subject" ? kSubject : kIssuer).children.push_back(constructed(0x31, {}));
        return true;
    }
    if (change == "v1") {
        tbs.children.front().children.front().content = {0x00};
        if (extensions(tbs) != nullptr) tbs.children.pop_back();
        return true;
    }
    if (what == "version" && parts.size() == 2) {
        if (tbs.children.front().tag != Bytes{0xa0}) return false;
        if (parts[1] == "none") {
            tbs.children.erase(tbs.children.begin());
        } else {
            tbs.children.front().children.front().content = fromHex(parts[1]);
        }
        return true;
    }
    if (change == "emptysubject") {
        field(tbs, kSubject).children.clear();
        return true;
    }
    if (what == "uniqueid" && (parts.size() == 3 || (parts.size() == 4 && parts[3] == "constructed")) &&
        (parts[1] == "issuer" || parts[1] == "subject")) {
        // [1] or [2] after the subject's public key, the issuer's before the subject's, both
        // before the extensions.
        const unsigned char number = parts[1] == "issuer" ? 1 : 2;
        auto at = tbs.children.begin() + (&field(tbs, kSubjectKey) - tbs.children.data()) + 1;
        while (at != tbs.children.end() && (at->tag.front() & 0x1f) < number) ++at;
        tbs.children.insert(at, parts.size() == 3 ? primitive(0x80 | number, fromHex(parts[2]))
                                                  : constructed(0xa0 | number, {primitive(0x03, fromHex(parts[2]))}));
        return true;
    }
    if (change == "emptyextensions") {
        Node* list = extensions(tbs);
        if (list == nullptr) return false;
        list->children.clear();
        return true;
    }
    if (what == "value" && parts.size() == 3) {
        Node* existing = extension(tbs, fromHex(parts[1]));
        if (existing == nullptr) return false;
        existing->children.back().content = fromHex(parts[2]);
        return true;
    }
    if (change == "noextensions") {
        if (extensions(tbs) == nullptr) return false;
        tbs.children.pop_back();
        return true;
    }
    if ((what == "signaturealgorithm" || what == "innersignaturealgorithm") && parts.size() == 2) {
        std::optional<Node> algorithm = parse(fromHex(parts[1]));
        if (!algorithm) return false;
        field(tbs, kSignature) = *algorithm;
        if (what == "signaturealgorithm") certificate.children[1] = *algorithm;
        return true;
    }
    if (what == "keyalgorithm" && (parts.size() == 2 || parts.size() == 3)) {
        std::optional<Node> algorithm = parse(fromHex(parts[1]));
        Node& key = field(tbs, kSubjectKey);
        if (!algorithm || key.children.size() != 2) return false;
        key.children.front() = *algorithm;
        if (parts.size() == 3) key.children.back().content = fromHex(parts[2]);
        return true;
    }
    if (change == "expired" || change == "notyetvalid") {
        Node& validity = field(tbs, kValidity);
        validity.children = change == "expired" ? std::vector<Node>{utcTime(-2), utcTime(-1)}
                                                : std::vector<Node>{utcTime(1), utcTime(365)};
        return true;
    }
    if ((what == "notbefore" || what == "notafter") && parts.size() == 3 && (parts[1] == "utc" || parts[1] == "gen")) {
        field(tbs, kValidity).children.at(what == "notbefore" ? 0 : 1) =
            primitive(parts[1] == "utc" ? 0x17 : 0x18, Bytes(parts[2].begin(), parts[2].end()));
        return true;
    }
    Bytes id = kUnknownExtension;
    bool critical = false;
    Bytes value;
    if (change == "indefinite") {
        // 126 bytes inside: read as a definite length, 80 would take them and the end mark.
        Node sequence = constructed(0x30, {primitive(0x04, Bytes(124, 'a'))});
        sequence.indefinite = true;
        value = encode(sequence);
    } else if (what == "extension" && (parts.size() == 2 || parts.size() == 3)) {
        if (parts.size() == 3) id = fromHex(parts[1]);
        value = fromHex(parts.back());
    } else if (what == "critical" && parts.size() == 2) {
        critical = true;
        value = fromHex(parts[1]);
    } else if (what == "octets" && parts.size() == 2) {
        value = encode(primitive(0x04, Bytes(std::stoul(parts[1]), 'a')));
    } else {
        return false;
    }
    Node* list = extensions(tbs);
    if (list == nullptr) return false;
    Node added = constructed(0x30, {primitive(0x06, id), primitive(0x04, value)});
    if (critical) added.children.insert(added.children.begin() + 1, primitive(0x01, {0xff}));
    list->children.push_back(std::move(added));
    return true;
}

}  // namespace

Bytes withChange(const std::string& dir, const Bytes& certificate, const std::string& change) {
    std::optional<Node> root = parse(certificate);
    if (!root || root->children.size() != 3 || root->children.front().children.size() <= kSubject) return {};
    Node& signature = root->children.back();
    if (change != "signatureconstructed") {
        for (const std::string& part : split(change, ';'))
            if (!changeSigned(*root, part)) return {};
        const Bytes signedBytes = signedByCa(dir, encode(root->children.front()));
        if (signedBytes.empty()) return {};
        signature.content = {0x00};
        signature.content.insert(signature.content.end(), signedBytes.begin(), signedBytes.end());
    } else {
        signature = constructed(0x23, {signature});
    }
    return encode(*root);
}

}  // namespace loopback
