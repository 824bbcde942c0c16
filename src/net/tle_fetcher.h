#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>

class QNetworkReply;

namespace kestrin {

// The kept copy of the fetched elements, beside conf.ini.
inline constexpr const char* kKeptElementsFileName = "elements.tle";

// Fetches the satellite's element sets from TLE_URL with one HTTP GET answered by plain TLE
// text, as the common GP query form gives it ("...gp.php?CATNR=99901&FORMAT=TLE"). Text that
// holds the set wanted (NORAD_ID's, else the only one) replaces the kept copy atomically;
// anything else - no network, no answer in time, an error status, a page that holds no such
// set - leaves the kept copy as it was, so a station without network keeps its last elements.
class TleFetcher : public QObject {
    Q_OBJECT

  public:
    TleFetcher(QUrl url, std::string kept_path, std::optional<std::int64_t> norad_id,
               int timeout_ms = 30000, QObject* parent = nullptr);

    // Starts a request; ignored while one is under way.
    void Fetch();
    bool Busy() const { return !reply_.isNull(); }

  signals:
    // Once per request: whether the kept copy was replaced, and a sentence saying what
    // happened (the URL without its password).
    void Fetched(bool replaced, const QString& message);

  private:
    void TakeAnswer();

    QUrl url_;
    std::string kept_path_;
    std::optional<std::int64_t> norad_id_;
    int timeout_ms_;
    QNetworkAccessManager network_;
    QPointer<QNetworkReply> reply_;
};

}  // namespace kestrin
