// Which video a downloaded file belongs to, kept on the file itself as an extended attribute
// ("user.vantri.video"), so that a later download resumes a partial file only when it is the same
// video's, also after the transfer list that wrote it is gone. File systems without extended
// attributes (FAT, exFAT) keep nothing: there a partial file is simply never claimed.
#pragma once

#include <optional>
#include <string>

namespace vantri::os {

// Marks the open file `fd` as the download of `video_id`; false when the file system keeps no
// such mark (the download goes on regardless).
bool mark_download_owner(int fd, const std::string& video_id);

// The video that the file at `path` (links followed) was downloaded for, if it carries a mark.
std::optional<std::string> download_owner(const std::string& path);

}  // namespace vantri::os
