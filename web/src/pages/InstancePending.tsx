// The home page's sub pages for an instance's files and screenshots, and the instance
// dialogs, under the names and props the home page hands them. Until each one opens it says so
// plainly; the home page's wiring (requests, reloads, the crash analysis) already works.

import type { ReactNode } from 'react';
import { Construction } from 'lucide-react';
import type { CrashReport, Instance } from '../api/types';
import { NoticeModal } from '../components/NoticeModal';
import { PlaceholderBox } from './Placeholder';

const kindTitles: Record<string, string> = {
  mods: 'Mod 模组管理',
  resourcepacks: '材质资源包',
  shaderpacks: '光影包管理',
};

function SubPageNotice({ title, inst, lines }: { title: string; inst: Instance; lines: string[] }) {
  return <PlaceholderBox title={title} lines={[`当前版本：「${inst.id}」`, ...lines]} testId="subpage-placeholder" />;
}

export function InstanceFilesPage({ inst, kind }: { inst: Instance; kind: string }) {
  return (
    <SubPageNotice
      title={kindTitles[kind] ?? kind}
      inst={inst}
      lines={['启用、禁用、导入与删除正在建设中；可先从总览的「打开版本目录」直接管理文件。']}
    />
  );
}

export function ScreenshotsPage({ inst }: { inst: Instance }) {
  return <SubPageNotice title="游戏截图相册" inst={inst} lines={['截图的浏览与删除正在建设中。']} />;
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

export function RenameInstanceModal({ oldId, onClose }: { oldId: string; onClose: () => void }) {
  return (
    <DialogNotice title="重命名版本" onClose={onClose}>
      版本「{oldId}」的重命名尚未开放。
    </DialogNotice>
  );
}

export function InstanceSettingsModal({ instId, onClose }: { instId: string; onClose: () => void }) {
  return (
    <DialogNotice title="版本独立设置" onClose={onClose}>
      「{instId}」的独立内存、Java 与窗口设置尚未开放；目前所有版本使用全局设置。
    </DialogNotice>
  );
}

export function CrashReportModal({ id, report, onClose }: { id: string; report: CrashReport; onClose: () => void }) {
  const hints = Array.isArray(report.hints) ? report.hints : [];
  return (
    <DialogNotice title={`崩溃与日志诊断 — ${id}`} onClose={onClose}>
      <p>完整的诊断报告尚未开放，以下是分析结论：</p>
      <div className="crash-hints">
        {hints.map((h, i) => (
          <div key={i} className={`crash-hint-item${report.has_crash ? ' warn' : ''}`}>
            {h}
          </div>
        ))}
      </div>
    </DialogNotice>
  );
}
