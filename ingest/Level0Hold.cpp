/*
 * Gives up the held descriptor, closing it at most once however often Release runs.
 */
#include "ingest/Level0Hold.h"

#include <unistd.h>

void CLevel0Hold::Release() {
  const int fd = m_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}
