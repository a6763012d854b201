// The home page's sub page for an instance's worlds and its dialogs, under the names and props
// the home page hands them. Until each one opens it says so
// plainly; the home page's wiring (requests, reloads, the crash analysis) already works.

import type { ReactNode } from 'react';
import { Construction } from 'lucide-react';
import type { FileEntry, Instance } from '../api/types';
import { NoticeModal } from '../components/NoticeModal';
import { PlaceholderBox } from './Placeholder';

function SubPageNotice({ title, inst, lines }: { title: string; inst: Instance; lines: string[] }) {
  return <PlaceholderBox title={title} lines={[`当前版本：「${inst.id}」`, ...lines]} testId="subpage-placeholder" />;
}

export function SavesPage(props: {
  inst: Instance;
  reloadKey: number;
  onRequestCopySave: (save: FileEntry) => void;
  onRequestRenameSave: (folderName: string) => void;
}) {
  return (
    <SubPageNotice
      title="本地地图存档"
      inst={props.inst}
      lines={['存档的备份、复制、重命名与数据包导入正在建设中。']}
    />
  );
}

function DialogNotice({ title, children, onClose }: { title: string; children: ReactNode; onClose: () => void }) {
  const icon = (
    <span className="empty-icon">
      <Construction size={26} />
    </span>
  );
  return (
    <NoticeModal title={title} icon={icon} onClose={onClose}>
      <div className="muted small">{children}</div>
    </NoticeModal>
  );
}

export function CopySaveModal({ onClose }: { inst: Instance; save: FileEntry; onClose: () => void }) {
  return (
    <DialogNotice title="复制存档到其他版本" onClose={onClose}>
      存档复制尚未开放。
    </DialogNotice>
  );
}

export function RenameSaveModal({
  onClose,
}: {
  instId: string;
  oldName: string;
  onRenamed: () => void;
  onClose: () => void;
}) {
  return (
    <DialogNotice title="重命名存档" onClose={onClose}>
      存档重命名尚未开放。
    </DialogNotice>
  );
}
