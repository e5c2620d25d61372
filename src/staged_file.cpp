/*
 * Keeps a staged download's folder and file open until it is marked published or failed. Either
 * mark closes the file, and destruction removes the staged name only for a file flagged for
 * removal that was never published.
 */
#include "staged_file.h"

#include "no_follow_folder.h"

#include <QFile>

namespace nolvar {

StagedFile::StagedFile(std::unique_ptr<NoFollowFolder> folder, std::unique_ptr<QFile> file, QString staged_name,
                       QString final_name, Place place, bool remove_unless_published, quint64 started_in_epoch)
    : folder_(std::move(folder)), file_(std::move(file)), staged_name_(std::move(staged_name)),
      final_name_(std::move(final_name)), place_(std::move(place)), remove_unless_published_(remove_unless_published),
      started_in_epoch_(started_in_epoch), size_(file_->size())
{
}

StagedFile::~StagedFile()
{
    close();
    if (remove_unless_published_ && !published_)
        folder_->remove(staged_name_);
}

void StagedFile::mark_published()
{
    published_ = true;
    error_.clear();
    close();
}

void StagedFile::mark_failed(const QString &error)
{
    published_ = false;
    error_ = error;
    close();
}

void StagedFile::close()
{
    if (file_->isOpen())
        file_->close();
}

} // namespace nolvar
