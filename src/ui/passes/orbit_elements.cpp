/*
 * Chooses which two-line element file the passes use, and keeps the fetched copy up to date.
 * Current reads the elements again on every call. It tries a TLE_FILE setting first, taken against
 * the settings folder, then the copy kept in that folder for TLE_URL, and otherwise gives a
 * sentence saying what is missing. StartFetching creates the fetcher once, repeats its fetch on a
 * daily timer, and passes its messages on as Told and a replaced copy as Changed. ChooseFile
 * checks a picked file with the same reader, writes its absolute path to conf.ini as TLE_FILE, and
 * only then updates the settings in memory and emits Told and Changed.
 */
#include "ui/passes/orbit_elements.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>
#include <array>

#include "model/ascii.h"
#include "net/tle_fetcher.h"
#include "settings/settings_file.h"
#include "settings/sharing.h"
#include "ui/common/qt_text.h"

namespace kestrin {

OrbitElements::OrbitElements(Settings settings, QString settings_folder, QString settings_path,
                             QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      settings_folder_(std::move(settings_folder)),
      settings_path_(std::move(settings_path)) {
    // The default chooser returns an empty string when the dialog is cancelled, and ChooseFile
    // then changes nothing.
    choose_file_ = [](QWidget* parent_widget) {
        return QFileDialog::getOpenFileName(parent_widget, tr("Orbit elements"), QString(),
                                            tr("Two-line elements (*.tle *.txt);;All files (*)"));
    };
    complain_ = [](QWidget* parent_widget, const QString& text) {
        QMessageBox::warning(parent_widget, tr("Orbit elements"), text);
    };
    // Set to 24 hours here but started only in StartFetching, after fetcher_ exists; the timeout
    // lambda below relies on that order when it dereferences fetcher_.
    daily_.setInterval(kFetchIntervalMs);
    connect(&daily_, &QTimer::timeout, this, [this] { fetcher_->Fetch(); });
}

OrbitElements::~OrbitElements() = default;

// Gives the ID only when one is set and the sharing check finds no problem with that field;
// otherwise it gives nullopt, which is passed to the element reader and the fetcher as it is.
std::optional<std::int64_t> OrbitElements::NoradId() const {
    if (TrimBlanks(settings_.norad_id).empty()) return std::nullopt;
    const SharingCheck sharing = CheckSharing(settings_);
    for (const SharingProblem& problem : sharing.problems) {
        if (problem.field == SharingField::NoradId) return std::nullopt;
    }
    return sharing.sharing.station.norad_id;
}

QString OrbitElements::KeptPath() const {
    return QDir(settings_folder_).filePath(QString::fromLatin1(kKeptElementsFileName));
}

OrbitElements::State OrbitElements::Current() const {
    State state;
    QString path;
    // TLE_FILE wins even when TLE_URL is also set; QDir::filePath joins a relative path to the
    // settings folder and returns an absolute one unchanged.
    if (!settings_.tle_file.empty()) {
        path = QDir(settings_folder_).filePath(FromFileSystemPath(settings_.tle_file));
    } else if (!settings_.tle_url.empty()) {
        path = KeptPath();
        // Before the first fetch has written the copy there is no file to read, so this case gets
        // its own sentence instead of a read error.
        if (!QFileInfo::exists(path)) {
            state.missing = tr("No orbit elements yet: they have not been fetched from TLE_URL "
                               "(%1). Choose a TLE file with File > Orbit elements... meanwhile.")
                                .arg(QString::fromStdString(settings_.tle_url));
            return state;
        }
    } else {
        state.missing =
            tr("No orbit elements: choose a TLE file with File > Orbit elements..., "
               "or set TLE_FILE (a file) or TLE_URL (where to fetch them) in conf.ini.");
        return state;
    }
    // Read on every call, so an edited file or a newly fetched copy counts without a restart.
    const ElementsChoice choice = ReadElementsFile(ToFileSystemPath(path), NoradId());
    if (!choice.elements) {
        state.missing = tr("The orbit elements cannot be used: %1. Choose another TLE file with "
                           "File > Orbit elements...")
                            .arg(QString::fromStdString(choice.error));
        return state;
    }
    state.elements = choice.elements;
    state.source = path;
    return state;
}

void OrbitElements::StartFetching() {
    // Without TLE_URL there is nothing to fetch; a second call keeps the existing fetcher and
    // timer.
    if (settings_.tle_url.empty() || fetcher_) return;
    fetcher_ = std::make_unique<TleFetcher>(QUrl(QString::fromStdString(settings_.tle_url)),
                                            ToFileSystemPath(KeptPath()), NoradId());
    connect(fetcher_.get(), &TleFetcher::Fetched, this,
            [this](bool replaced, const QString& message) {
                emit Told(message);
                // Every result reaches the status line, but Changed is emitted only when the kept
                // copy was replaced.
                if (replaced) emit Changed();
            });
    fetcher_->Fetch();
    daily_.start();
}

bool OrbitElements::ChooseFile(QWidget* parent) {
    const QString path = choose_file_(parent);
    if (path.isEmpty()) return false;
    const ElementsChoice choice = ReadElementsFile(ToFileSystemPath(path), NoradId());
    if (!choice.elements) {
        complain_(parent,
                  tr("%1 was not taken: %2")
                      .arg(QDir::toNativeSeparators(path), QString::fromStdString(choice.error)));
        return false;
    }
    // Stored as an absolute path, which Current's filePath then uses unchanged.
    const std::string stored = ToFileSystemPath(QFileInfo(path).absoluteFilePath());
    const std::array<SettingValue, 1> values = {SettingValue{"TLE_FILE", stored}};
    // The settings in memory change only after conf.ini has been written, so a failed write keeps
    // the elements in use as they were.
    if (std::optional<FileError> error = StoreSettings(ToFileSystemPath(settings_path_), values)) {
        complain_(parent, tr("The orbit elements could not be stored in %1: %2")
                              .arg(QDir::toNativeSeparators(settings_path_),
                                   QString::fromStdString(error->Message())));
        return false;
    }
    // From now on Current reads this file instead of the fetched copy.
    settings_.tle_file = stored;
    emit Told(tr("Orbit elements from %1").arg(QDir::toNativeSeparators(path)));
    emit Changed();
    return true;
}

}  // namespace kestrin
