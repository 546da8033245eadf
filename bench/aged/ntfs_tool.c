/* Writes, deletes and maps files in an NTFS image through libntfs-3g, the NTFS driver's own
 * library, so that no mount (and no root) is needed; ntfs-3g ships no tool that deletes a file.
 * Usage: ntfs_tool IMAGE, with commands on standard input, one a line (names in folders of the
 * root, "folder/name", no spaces):
 *   mkdir NAME            a folder in the root
 *   write PATH LOCAL      a new file PATH holding the local file LOCAL
 *   rm PATH               delete PATH (its clusters freed, its record marked unused)
 *   runs PATH             print "PATH LCN+COUNT ..." (the data's runs in file order)
 *   free                  print the free bytes
 * Built by build_images.py: cc -O2 ntfs_tool.c -lntfs-3g (package ntfs-3g-dev). */
// The library's headers need the system's before them, and types.h first.
// clang-format off
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
// clang-format on

static void die(const char* what, const char* name) {
  fprintf(stderr, "ntfs_tool: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

/* The folder part of PATH opened, and the last name in UTF-16. */
static ntfs_inode* parent_of(ntfs_volume* vol, const char* path, ntfschar** name, int* length) {
  char folder[4096];
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  snprintf(folder, sizeof folder, "/%.*s", slash ? (int)(slash - path) : 0, path);
  ntfs_inode* dir = ntfs_pathname_to_inode(vol, NULL, folder);
  if (!dir) die("no folder", folder);
  *name = NULL;
  *length = ntfs_mbstoucs(base, name);
  if (*length <= 0) die("bad name", base);
  return dir;
}

static void delete (ntfs_volume* vol, const char* path);

/* A new folder, or a file holding LOCAL; a file the volume has no room for is deleted again. */
static void make(ntfs_volume* vol, const char* path, const char* local) {
  int full = 0;
  ntfschar* name;
  int length;
  ntfs_inode* dir = parent_of(vol, path, &name, &length);
  ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), name, length, local ? S_IFREG : S_IFDIR);
  if (!ni) die("cannot create", path);
  if (local) {
    FILE* in = fopen(local, "rb");
    if (!in) die("cannot read", local);
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (!na) die("no data attribute", path);
    static char buffer[1 << 20];
    s64 at = 0;
    size_t got;
    while (!full && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
      full = ntfs_attr_pwrite(na, at, got, buffer) != (s64)got;
      at += got;
    }
    fclose(in);
    ntfs_attr_close(na);
  }
  ntfs_inode_close_in_dir(ni, dir); /* the folder's index entry is updated through dir, held open */
  ntfs_inode_close(dir);
  free(name);
  if (full) {
    fprintf(stderr, "ntfs_tool: no room for %s\n", path);
    delete (vol, path);
  }
}

static void delete (ntfs_volume* vol, const char* path) {
  ntfschar* name;
  int length;
  char full[4100];
  snprintf(full, sizeof full, "/%s", path);
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, full);
  if (!ni) { /* one the volume had no room for */
    fprintf(stderr, "ntfs_tool: no file %s\n", path);
    return;
  }
  ntfs_inode* dir = parent_of(vol, path, &name, &length);
  if (ntfs_delete(vol, full, ni, dir, name, length)) /* closes both */
    die("cannot delete", path);
  free(name);
}

static void runs(ntfs_volume* vol, const char* path) {
  char full[4100];
  snprintf(full, sizeof full, "/%s", path);
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, NULL, full);
  printf("%s", path);
  if (ni) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na && NAttrNonResident(na) && ntfs_attr_map_whole_runlist(na) == 0) {
      for (runlist_element* rl = na->rl; rl->length; ++rl)
        if (rl->lcn >= 0) printf(" %lld+%lld", (long long)rl->lcn, (long long)rl->length);
    }
    if (na) ntfs_attr_close(na);
    ntfs_inode_close(ni);
  }
  printf("\n");
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: ntfs_tool IMAGE < commands\n");
    return 2;
  }
  ntfs_volume* vol = ntfs_mount(argv[1], 0);
  if (!vol) die("cannot open", argv[1]);
  char line[8192], a[4096], b[4096];
  while (fgets(line, sizeof line, stdin)) {
    int n = sscanf(line, "%4095s %4095s", a, b);
    if (n < 1) continue;
    char path[4096];
    if (n == 2) snprintf(path, sizeof path, "%s", b);
    if (!strcmp(a, "mkdir") && n == 2)
      make(vol, path, NULL);
    else if (!strcmp(a, "write") && n == 2) {
      char local[4096];
      if (sscanf(line, "%*s %*s %4095s", local) != 1) die("no local file for", path);
      make(vol, path, local);
    } else if (!strcmp(a, "rm") && n == 2)
      delete (vol, path);
    else if (!strcmp(a, "runs") && n == 2)
      runs(vol, path);
    else if (!strcmp(a, "free")) {
      if (ntfs_volume_get_free_space(vol)) die("no free space count for", argv[1]);
      printf("%lld\n", (long long)vol->free_clusters * vol->cluster_size);
    } else {
      fprintf(stderr, "ntfs_tool: bad command: %s", line);
      return 2;
    }
  }
  if (ntfs_umount(vol, FALSE)) die("cannot close", argv[1]);
  return 0;
}
