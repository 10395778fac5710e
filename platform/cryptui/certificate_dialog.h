// The certificate viewer window: a General view (issued to, issued by, validity, purposes,
// key usage) and a Details view (every field and extension, the fingerprints).
#pragma once

#include "certificate_fields.h"

#include <QDialog>

namespace platform::cryptui {

class CertificateDialog : public QDialog {
public:
    CertificateDialog(const CertificateFields& fields, QWidget* parent);
};

}  // namespace platform::cryptui
