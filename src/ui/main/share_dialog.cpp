#include "ui/main/share_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QVBoxLayout>
#include <string>
#include <utility>
#include <vector>

#include "settings/settings_file.h"
#include "ui/common/qt_text.h"

namespace kestrin {

namespace {

QLineEdit* Field(const QString& name, const std::string& text, QWidget* parent) {
    auto* field = new QLineEdit(ToQString(text), parent);
    field->setObjectName(name);
    return field;
}

}  // namespace

ShareDialog::ShareDialog(const Settings& current, QString settings_path, QWidget* parent)
    : QDialog(parent), values_(current), settings_path_(std::move(settings_path)) {
    setWindowTitle(QStringLiteral("Share beacons"));
    urls_ = new QPlainTextEdit(this);
    urls_->setObjectName(QStringLiteral("sidsUrls"));
    QStringList urls;
    for (const std::string& url : current.sids_urls) urls << ToQString(url);
    urls_->setPlainText(urls.join(QLatin1Char('\n')));
    urls_->setTabChangesFocus(true);
    norad_id_ = Field(QStringLiteral("noradId"), current.norad_id, this);
    callsign_ = Field(QStringLiteral("callsign"), current.callsign, this);
    latitude_ = Field(QStringLiteral("latitude"), current.latitude, this);
    longitude_ = Field(QStringLiteral("longitude"), current.longitude, this);
    latitude_->setPlaceholderText(QStringLiteral("48.1372 or 48.1372N"));
    longitude_->setPlaceholderText(QStringLiteral("11.5753 or 11.5753E"));

    auto* explanation = new QLabel(
        QStringLiteral("Each beacon received over the live link is forwarded to these telemetry "
                       "servers (Simple Downlink Share Convention), one URL per line; none "
                       "shares nothing. A user and password in a URL "
                       "(https://user:password@host/...) are sent as basic authentication, and "
                       "conf.ini is then readable by you only."),
        this);
    explanation->setWordWrap(true);
    problems_ = new QLabel(this);
    problems_->setObjectName(QStringLiteral("problems"));
    problems_->setWordWrap(true);
    // The messages quote what the user typed or conf.ini held: shown as text, never markup.
    problems_->setTextFormat(Qt::PlainText);
    problems_->setStyleSheet(QStringLiteral("color: #b00000"));
    problems_->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Servers:"), urls_);
    form->addRow(QStringLiteral("NORAD ID of the satellite:"), norad_id_);
    form->addRow(QStringLiteral("Your callsign:"), callsign_);
    form->addRow(QStringLiteral("Latitude (degrees, north positive):"), latitude_);
    form->addRow(QStringLiteral("Longitude (degrees, east positive):"), longitude_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ShareDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ShareDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addLayout(form);
    layout->addWidget(problems_);
    layout->addWidget(buttons);
}

QLineEdit* ShareDialog::FieldOf(SharingField field) const {
    switch (field) {
        case SharingField::NoradId:
            return norad_id_;
        case SharingField::Callsign:
            return callsign_;
        case SharingField::Latitude:
            return latitude_;
        case SharingField::Longitude:
            return longitude_;
        case SharingField::Urls:
        case SharingField::Archive:
            break;
    }
    return nullptr;
}

void ShareDialog::accept() {
    Settings edited = values_;
    edited.sids_urls.clear();
    for (const QString& url : urls_->toPlainText().split(QRegularExpression(QStringLiteral("\\s+")),
                                                         Qt::SkipEmptyParts)) {
        edited.sids_urls.push_back(ToCp1252(url));
    }
    edited.norad_id = ToCp1252(norad_id_->text().trimmed());
    edited.callsign = ToCp1252(callsign_->text().trimmed());
    edited.latitude = ToCp1252(latitude_->text().trimmed());
    edited.longitude = ToCp1252(longitude_->text().trimmed());

    SharingCheck check = CheckSharing(edited);
    if (!check.problems.empty()) {
        QStringList messages;
        for (const SharingProblem& problem : check.problems) messages << ToQString(problem.message);
        problems_->setText(messages.join(QLatin1Char('\n')));
        problems_->show();
        QWidget* first = FieldOf(check.problems.front().field);
        if (first == nullptr && check.problems.front().field == SharingField::Urls) first = urls_;
        if (first != nullptr) first->setFocus();
        return;
    }

    std::string urls;
    for (const std::string& url : edited.sids_urls) urls += (urls.empty() ? "" : " ") + url;
    const SettingValue stored[] = {{"SIDS_URL", urls},
                                   {"NORAD_ID", edited.norad_id},
                                   {"CALLSIGN", edited.callsign},
                                   {"LATITUDE", edited.latitude},
                                   {"LONGITUDE", edited.longitude}};
    if (std::optional<FileError> error = StoreSettings(ToFileSystemPath(settings_path_), stored,
                                                       check.sharing.HoldsCredentials())) {
        problems_->setText(FromFileSystemPath(error->path) +
                           QStringLiteral(" could not be written: ") +
                           QString::fromStdString(error->reason));
        problems_->show();
        return;
    }
    values_ = std::move(edited);
    sharing_ = std::move(check.sharing);
    QDialog::accept();
}

}  // namespace kestrin
