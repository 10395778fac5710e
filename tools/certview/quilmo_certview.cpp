// quilmo-certview FILE: shows one certificate (DER or PEM) in the certificate viewer window.
// The port starts it for the command "rundll32.exe cryptext.dll,CryptExtOpenCER FILE"; like
// rundll32, it takes the rest of its command line as the file name, so a path with blanks
// that arrives as several arguments is joined again.
//
// Exit codes: 0 after the window was closed; 1 when the file cannot be read or holds no
// certificate (after a message box saying so); 2 without a file name.
//
// For tests, QUILMO_CERTVIEW_REPORT=<file> makes the program write what its window shows into
// that file (and pictures of it into <file>.png and <file>.details.png) and close the window
// at once.
#include "certificate_dialog.h"
#include "certificate_fields.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using platform::cryptui::CertificateDialog;
using platform::cryptui::CertificateFields;

constexpr const char* kTitle = "Certificate";
// Certificates are a few kilobytes; anything far larger is no certificate.
constexpr std::streamoff kLargestFile = 1 << 20;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Reads the file; on failure the text to show instead.
bool readFile(const std::string& name, std::vector<unsigned char>& bytes, QString& problem) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) {
        problem = QStringLiteral("The file \"%1\" cannot be opened: %2.")
                      .arg(fromUtf8(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = QStringLiteral("\"%1\" is not a file.").arg(fromUtf8(name));
        return false;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        problem = QStringLiteral("The file \"%1\" cannot be opened: %2.")
                      .arg(fromUtf8(name), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > kLargestFile) {
        problem = QStringLiteral("The file \"%1\" is not a certificate.").arg(fromUtf8(name));
        return false;
    }
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        problem = QStringLiteral("The file \"%1\" cannot be read.").arg(fromUtf8(name));
        return false;
    }
    return true;
}

// The test hook: writes what the modal window shows and closes it.
void reportAndClose(const QString& reportFile) {
    QTimer::singleShot(0, [reportFile] {
        QWidget* window = QApplication::activeModalWidget();
        if (window == nullptr) return reportAndClose(reportFile);
        QString text = QStringLiteral("caption\t%1\n").arg(window->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(window)) {
            text += QStringLiteral("message\t%1\n").arg(box->text());
        }
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->objectName().startsWith(QStringLiteral("id_")))
                text += label->objectName() + QLatin1Char('\t') + label->text() + QLatin1Char('\n');
        }
        for (QTreeWidget* list : window->findChildren<QTreeWidget*>()) {
            for (int row = 0; row < list->topLevelItemCount(); ++row) {
                const QTreeWidgetItem* item = list->topLevelItem(row);
                text += QStringLiteral("row\t%1\t%2\n")
                            .arg(item->text(0),
                                 item->data(1, Qt::UserRole).toString().replace(QLatin1Char('\n'), QLatin1Char(' ')));
            }
        }
        window->grab().save(reportFile + QStringLiteral(".png"), "PNG");
        if (auto* tabs = window->findChild<QTabWidget*>(); tabs != nullptr && tabs->count() > 1) {
            tabs->setCurrentIndex(1);
            if (auto* list = tabs->currentWidget()->findChild<QTreeWidget*>();
                list != nullptr && list->topLevelItemCount() > 0)
                list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
            window->grab().save(reportFile + QStringLiteral(".details.png"), "PNG");
        }
        std::ofstream(reportFile.toStdString(), std::ios::binary) << text.toStdString();
        window->close();
    });
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QString reportFile = qEnvironmentVariable("QUILMO_CERTVIEW_REPORT");
    if (!reportFile.isEmpty()) reportAndClose(reportFile);

    if (argc < 2) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kTitle), QStringLiteral("Usage: quilmo-certview FILE"));
        return 2;
    }
    std::string name = argv[1];
    for (int i = 2; i < argc; ++i) name += std::string(" ") + argv[i];

    std::vector<unsigned char> bytes;
    QString problem;
    std::optional<CertificateFields> fields;
    if (readFile(name, bytes, problem)) {
        fields = platform::cryptui::readCertificate(bytes);
        if (!fields)
            problem = QStringLiteral("The file \"%1\" does not hold a certificate (DER or PEM).").arg(fromUtf8(name));
    }
    if (!fields) {
        QMessageBox::critical(nullptr, QString::fromLatin1(kTitle), problem);
        return 1;
    }
    CertificateDialog dialog(*fields, nullptr);
    dialog.exec();
    return 0;
}
