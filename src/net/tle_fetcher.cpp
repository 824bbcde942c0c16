/*
 * Downloads element sets over HTTP and replaces the kept file only with an answer that proves
 * usable. Fetch starts one GET and stores it in reply_, which makes Busy true until the answer is
 * taken. A progress handler aborts answers that grow past kLargestAnswer. TakeAnswer then checks,
 * in order, for a transport error, a non-2xx status, text that does not parse, and a missing
 * wanted set, before it writes the file and reports through Fetched.
 */
#include "net/tle_fetcher.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <string_view>

#include "model/dates.h"
#include "model/file_io.h"
#include "orbit/tle.h"
#include "model/version.h"
#include "settings/sharing.h"

namespace kestrin {

namespace {

// A GP answer for one satellite is some 170 bytes, for a whole group some hundred kilobytes.
constexpr qint64 kLargestAnswer = 4 << 20;

// Passes the length explicitly, so the view needs no terminating null.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

TleFetcher::TleFetcher(QUrl url, std::string kept_path, std::optional<std::int64_t> norad_id,
                       int timeout_ms, QObject* parent)
    : QObject(parent),
      url_(std::move(url)),
      kept_path_(std::move(kept_path)),
      norad_id_(norad_id),
      timeout_ms_(timeout_ms) {}

void TleFetcher::Fetch() {
    if (Busy()) return;
    QNetworkRequest request(url_);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("kestrin/") + kProgramVersion);
    request.setTransferTimeout(timeout_ms_);
    reply_ = network_.get(request);
    connect(reply_, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        // Aborting makes the reply finish, so TakeAnswer still runs and reports the failure.
        if (received > kLargestAnswer && reply_) reply_->abort();
    });
    connect(reply_, &QNetworkReply::finished, this, &TleFetcher::TakeAnswer);
}

void TleFetcher::TakeAnswer() {
    QNetworkReply* reply = reply_;
    // Cleared before Fetched is emitted, so a slot may call Fetch again at once; deleteLater is
    // used because the reply is still emitting finished.
    reply_.clear();
    if (!reply) return;
    reply->deleteLater();
    const QString where = Text(WithoutCredentials(url_.toString(QUrl::FullyEncoded).toStdString()));
    const auto fail = [this, &where](const QString& reason) {
        emit Fetched(false, QStringLiteral("The elements could not be fetched from %1: %2; the "
                                           "kept ones stay.")
                                .arg(where, reason));
    };
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer arrived at all; when a status did arrive, the failure is
    // reported through that status below instead.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        fail(reply->errorString());
        return;
    }
    if (status < 200 || status > 299) {
        fail(QStringLiteral("the server answered %1 %2")
                 .arg(status)
                 .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    const QByteArray body = reply->readAll();
    const std::string text = body.toStdString();
    const TleParse parse = ParseTle(text);
    if (parse.error) {
        fail(QStringLiteral("the answer is no element set (") + Text(parse.error->Message()) +
             QLatin1Char(')'));
        return;
    }
    const ElementsChoice choice = ChooseElements(parse.sets, norad_id_);
    if (!choice.elements) {
        fail(QStringLiteral("the answer ") + Text(choice.error));
        return;
    }
    // Reached only after parsing and choosing succeed, so a bad answer never touches the kept
    // file; the whole body is written, not just the chosen set.
    if (const std::optional<FileError> error = ReplaceFile(kept_path_, text)) {
        fail(Text(error->Message()));
        return;
    }
    emit Fetched(
        true,
        QStringLiteral("Elements of %1 of %2 UTC fetched from %3.")
            .arg(QString::number(choice.elements->catalogue_number),
                 Text(DateTimeText(static_cast<std::int64_t>(choice.elements->EpochUnixSeconds()))),
                 where));
}

}  // namespace kestrin
