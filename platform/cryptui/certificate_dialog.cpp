#include "certificate_dialog.h"

#include "platform/cryptui_controls.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace platform::cryptui {
namespace {

QString text(const std::string& value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

QString idName(int id) { return QStringLiteral("id_%1").arg(id); }

QLabel* valueLabel(const std::string& value, int id) {
    auto* label = new QLabel(text(value));
    label->setObjectName(idName(id));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

}  // namespace

CertificateDialog::CertificateDialog(const CertificateFields& fields, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Certificate"));
    auto* tabs = new QTabWidget;
    tabs->setObjectName(idName(kViewerTabs));

    auto* general = new QWidget;
    auto* heading = new QLabel(QStringLiteral("<b>Certificate Information</b>"));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Issued to:"), valueLabel(fields.issuedTo, kIssuedTo));
    form->addRow(QStringLiteral("Issued by:"), valueLabel(fields.issuedBy, kIssuedBy));
    form->addRow(QStringLiteral("Valid from:"), valueLabel(fields.validFrom, kValidFrom));
    form->addRow(QStringLiteral("Valid to:"), valueLabel(fields.validTo, kValidTo));
    form->addRow(QStringLiteral("Intended purposes:"), valueLabel(fields.purposes, kPurposes));
    form->addRow(QStringLiteral("Key usage:"),
                 valueLabel(fields.keyUsage.empty() ? std::string("(not restricted)") : fields.keyUsage, kKeyUsage));
    auto* generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(heading);
    generalLayout->addLayout(form);
    generalLayout->addStretch();
    tabs->addTab(general, QStringLiteral("General"));

    auto* details = new QWidget;
    auto* list = new QTreeWidget;
    list->setObjectName(idName(kDetailsList));
    list->setHeaderLabels({QStringLiteral("Field"), QStringLiteral("Value")});
    list->setRootIsDecorated(false);
    for (const CertificateField& field : fields.details) {
        // The list shows the first line; the box below the whole value.
        const QString value = text(field.value);
        auto* item = new QTreeWidgetItem(list, {text(field.name), value.section(QLatin1Char('\n'), 0, 0)});
        item->setData(1, Qt::UserRole, value);
    }
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    auto* value = new QPlainTextEdit;
    value->setObjectName(idName(kDetailValue));
    value->setReadOnly(true);
    value->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    QObject::connect(list, &QTreeWidget::currentItemChanged, value, [value](QTreeWidgetItem* current) {
        value->setPlainText(current != nullptr ? current->data(1, Qt::UserRole).toString() : QString());
    });
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->addWidget(list, 3);
    detailsLayout->addWidget(value, 1);
    tabs->addTab(details, QStringLiteral("Details"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(idName(kViewerOk));
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
    resize(520, 480);
}

}  // namespace platform::cryptui
