// The announcement board (a card of the home page) and the update centre (a dialog): both only
// mirror the application root's update state and call its check and install operations.

import { useState } from 'react';
import {
  ArrowUpCircle,
  ChevronDown,
  ChevronUp,
  CircleAlert,
  CircleCheck,
  LoaderCircle,
  Megaphone,
  RefreshCw,
  Sparkles,
} from 'lucide-react';
import type { ReleaseLogEntry, UpdateCheckResult } from '../api/types';
import { Modal } from '../components/Modal';
import { useAppModel, useSettings, useUpdate } from '../state/app';
import { oneDecimal } from '../state/format';
import { appVersion, builtinAnnouncement, defaultUpdateFeed, mergeChangelog } from '../state/release';
import type { UpdateState } from '../state/updates';
import './UpdateViews.css';

export function announcementOf(info: UpdateCheckResult | null): string {
  const own = typeof info?.announcement === 'string' ? info.announcement.trim() : '';
  return own || builtinAnnouncement;
}

function ReleaseEntry({
  entry,
  info,
  offeredTag,
}: {
  entry: ReleaseLogEntry;
  info: UpdateCheckResult | null;
  offeredTag: string;
}) {
  const offered = !!info?.has_update && entry.version === info.latest_version;
  const notes = Array.isArray(entry.notes) ? entry.notes : [];
  return (
    <div className={`ann-entry${offered ? ' highlight' : ''}`}>
      <div className="ann-entry-head">
        <span className="ann-entry-ver">v{entry.version}</span>
        {offered && <span className="ann-tag new">{offeredTag}</span>}
        {entry.version === appVersion && <span className="ann-tag cur">当前版本</span>}
        <span className="ann-entry-title">{entry.title}</span>
        <span className="ann-entry-date">{entry.date}</span>
      </div>
      {notes.length > 0 && (
        <ul className="ann-notes">
          {notes.map((n, i) => (
            <li key={i}>{n}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** "Check now": a visible check, not while one runs or an update installs. */
function CheckButton({ label, small }: { label: string; small?: boolean }) {
  const { flows } = useAppModel();
  const { checking, downloading } = useUpdate();
  return (
    <button
      type="button"
      className={small ? 'btn btn-sm' : 'btn'}
      disabled={checking || downloading}
      onClick={() => void flows.checkUpdateNow(false)}
    >
      <RefreshCw size={small ? 14 : 15} className={checking ? 'spin' : undefined} />
      {label}
    </button>
  );
}

/** Shown while an update installs: one text while applying, another while downloading. */
function DownloadProgress({ applying, downloading }: { applying: string; downloading: string }) {
  const update = useUpdate();
  const progress = update.progress;
  if (!update.downloading) return null;
  const text = progress?.stage === 'applying' ? applying : downloading;
  const percent = progress ? Math.max(0, Math.min(100, Math.round(progress.percent))) : 0;
  return (
    <div className="upd-prog-box">
      <div className="lb-prog-top">
        <span className="lb-prog-label">
          <LoaderCircle size={15} className="spin" />
          <span>{text}</span>
        </span>
        <b className="lb-prog-pct">{percent}%</b>
      </div>
      <div className="lb-prog-track">
        <div className="lb-prog-fill" style={{ width: `${progress ? percent : 5}%` }} />
      </div>
    </div>
  );
}

/** The board's status when no check runs and nothing is offered: only a check that answered says "up to date". */
export function idleStatus(update: Pick<UpdateState, 'lastCheck' | 'info'>): string {
  if (update.lastCheck === 'failed') return '检查更新失败';
  if (update.lastCheck === 'none') return '尚未检查更新';
  return update.info?.unconfigured ? '未设置更新源' : '已是最新版本';
}

/** The update centre's second line while idle: where updates come from, as it is. */
export function sourceLine(feed: string, update: Pick<UpdateState, 'lastCheck'>): string {
  const failed = update.lastCheck === 'failed' ? '上次检查更新失败。' : '';
  return feed
    ? `${failed}更新源：${feed}（每次打开软件自动检查）`
    : `${failed}尚未设置更新源：可在「更新源配置」中填写发布仓库或更新清单地址`;
}

export function AnnouncementBoard() {
  const { flows, nav } = useAppModel();
  const update = useUpdate();
  const { info: updateInfo, checking: updateChecking, downloading: updateDownloading } = update;
  const [expanded, setExpanded] = useState(false);
  const offered = !!updateInfo?.has_update;
  const entries = mergeChangelog(updateInfo);
  const shown = expanded ? entries : entries.slice(0, 2);

  return (
    <section className={`card ann-board${offered ? ' has-new' : ''}`}>
      <div className="ann-head">
        <div className="ann-title-row">
          <span className="ann-icon">
            <Megaphone size={18} />
          </span>
          <h2>更新日志与官方公告</h2>
          <span className="ann-ver-pill">当前 v{appVersion}</span>
          <span
            className={`ann-status${updateChecking ? ' checking' : offered ? ' new' : update.lastCheck === 'failed' ? ' failed' : ' ok'}`}
          >
            {updateChecking ? (
              <>
                <LoaderCircle size={13} className="spin" />
                正在自动检查更新…
              </>
            ) : offered ? (
              <>
                <Sparkles size={13} />
                发现新版本 v{updateInfo?.latest_version}
              </>
            ) : (
              <>
                {update.lastCheck === 'failed' ? <CircleAlert size={13} /> : <CircleCheck size={13} />}
                {idleStatus(update)}
              </>
            )}
          </span>
        </div>
        <div className="row-inline">
          {offered && !updateDownloading && (
            <button type="button" className="btn btn-primary btn-sm" onClick={() => void flows.installUpdateNow()}>
              <ArrowUpCircle size={15} />
              立即自动更新至 v{updateInfo?.latest_version}
            </button>
          )}
          <CheckButton small label="检查更新" />
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => nav.show('update', true)}>
            全部公告与设置
          </button>
        </div>
      </div>

      <DownloadProgress
        applying="校验通过，正在自动替换程序并重启完成更新…"
        downloading={`正在自动下载 v${updateInfo?.latest_version ?? ''} 更新包…`}
      />

      <div className="ann-notice">
        <b>公告：</b>
        {announcementOf(updateInfo)}
      </div>

      <div className="ann-timeline">
        {shown.map((e) => (
          <ReleaseEntry key={e.version} entry={e} info={updateInfo} offeredTag="待更新" />
        ))}
      </div>
      {entries.length > 2 && (
        <button type="button" className="ann-more-btn" onClick={() => setExpanded((x) => !x)}>
          {expanded ? (
            <>
              收起早期历史记录 <ChevronUp size={15} />
            </>
          ) : (
            <>
              展开查看全部 {entries.length} 个历史版本更新内容 <ChevronDown size={15} />
            </>
          )}
        </button>
      )}
    </section>
  );
}

export function UpdateCenterModal({ onClose }: { onClose: () => void }) {
  const app = useAppModel();
  const settings = useSettings();
  const update = useUpdate();
  const { info: updateInfo, checking: updateChecking, downloading: updateDownloading, progress: updateProgress } = update;
  const offered = !!updateInfo?.has_update;
  const entries = mergeChangelog(updateInfo);
  const size = updateInfo?.file_size ?? 0;

  const first = offered
    ? `发现新版本 v${updateInfo?.latest_version ?? ''} — ${updateInfo?.title || '点击即可自动替换重启'}`
    : `当前运行版本：v${appVersion}${update.lastCheck === 'ok' && !updateInfo?.unconfigured ? '（已是最新）' : ''}`;
  const second = updateChecking
    ? '正在连接更新源检测最新版本与公告…'
    : offered
      ? `发布日期：${updateInfo?.date || '刚刚'}${size > 0 ? ` · 安装包约 ${oneDecimal(size / 1048576)} MB` : ''}`
      : sourceLine(settings.updateFeed || defaultUpdateFeed, update);
  const percent = updateProgress ? Math.round(updateProgress.percent) : 0;

  return (
    <Modal
      title="更新日志公告 & 自动更新中心"
      wide
      onClose={onClose}
      footer={
        <>
          <label className="check-label grow">
            <input
              type="checkbox"
              checked={settings.autoUpdate !== false}
              onChange={(e) => app.settings.setSettings({ autoUpdate: e.target.checked })}
            />
            打开软件自动检查并自动完成更新
          </label>
          <CheckButton label="立即检查更新" />
          {offered ? (
            <button
              type="button"
              className="btn btn-primary"
              disabled={updateDownloading}
              onClick={() => void app.flows.installUpdateNow()}
            >
              {updateDownloading ? <LoaderCircle size={15} className="spin" /> : <ArrowUpCircle size={15} />}
              {updateDownloading ? `正在更新 (${percent}%)` : `立即更新至 v${updateInfo?.latest_version ?? ''}`}
            </button>
          ) : (
            <button type="button" className="btn btn-primary" onClick={onClose}>
              知道了
            </button>
          )}
        </>
      }
    >
      <div className={`upd-banner${offered ? ' has-new' : ''}`}>
        <span className="ann-icon">{offered ? <Sparkles size={20} /> : <CircleCheck size={20} />}</span>
        <div className="grow">
          <div className="upd-banner-title">{first}</div>
          <div className="muted small">{second}</div>
        </div>
      </div>

      <DownloadProgress
        applying="文件完整性校验通过，正在自动替换并重启新版本…"
        downloading={`正在下载新版本安装包 (${oneDecimal((updateProgress?.downloaded ?? 0) / 1048576)} MB)…`}
      />

      {!defaultUpdateFeed && <UpdateSourceBox />}

      <div className="ann-notice">
        <b>最新公告：</b>
        {announcementOf(updateInfo)}
      </div>

      <div className="ann-timeline modal-scroll" tabIndex={0} role="region" aria-label="历史版本更新内容">
        {entries.map((e) => (
          <ReleaseEntry key={e.version} entry={e} info={updateInfo} offeredTag="新版本" />
        ))}
      </div>
    </Modal>
  );
}

/**
 * The update source of the user's own, shown only while the program carries no built-in one.
 * The token is a secret: it is entered masked and never shown back.
 */
function UpdateSourceBox() {
  const { settings: store } = useAppModel();
  const settings = useSettings();
  const setSettings = store.setSettings;
  const [feed, setFeed] = useState(settings.updateFeed);
  const [token, setToken] = useState('');
  const changed = feed.trim() !== settings.updateFeed || token !== '';
  const save = () => {
    if (!changed) return;
    setSettings({ updateFeed: feed.trim(), ...(token !== '' ? { updateToken: token.trim() } : {}) });
    setToken('');
  };
  return (
    <details className="upd-cfg-box">
      <summary>更新源配置</summary>
      <p className="muted small">
        填写发布仓库（owner/name）或更新清单的地址；私密仓库另需访问令牌。留空则只使用程序配置文件中的更新源（默认没有）。
      </p>
      <form
        className="form"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <label className="field">
          <span>更新源</span>
          <input
            className="input"
            value={feed}
            placeholder="owner/name 或 https://…"
            spellCheck={false}
            onChange={(e) => setFeed(e.target.value)}
          />
        </label>
        <label className="field">
          <span>访问令牌{settings.updateToken ? '（已保存）' : ''}</span>
          <input
            className="input"
            type="password"
            autoComplete="off"
            value={token}
            placeholder={settings.updateToken ? '留空保留已保存的令牌' : '公开仓库无需填写'}
            onChange={(e) => setToken(e.target.value)}
          />
        </label>
        <button type="submit" hidden />
      </form>
      <div className="row-inline">
        <button
          type="button"
          className="btn btn-sm"
          disabled={!changed}
          onClick={save}
        >
          保存
        </button>
        {settings.updateToken && (
          <button type="button" className="btn btn-sm btn-ghost" onClick={() => setSettings({ updateToken: '' })}>
            清除令牌
          </button>
        )}
      </div>
    </details>
  );
}
