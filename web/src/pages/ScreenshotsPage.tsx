// The home page's screenshot album: the game's screenshots of the current instance as a grid,
// a large viewer, deleting one after a question, and the folder. A large album arrives with
// only its newest pictures inlined (the backend bounds one reply); the others are named with
// a plain note and can be seen in the folder.

import { useCallback, useRef, useState } from 'react';
import { FolderOpen, Image as ImageIcon, ImageOff, Trash2 } from 'lucide-react';
import type { Instance, ScreenshotItem } from '../api/types';
import { showConfirm } from '../components/Confirm';
import { IconButton } from '../components/Controls';
import { ErrorNotice } from '../components/ErrorNotice';
import { Modal } from '../components/Modal';
import { useFocusStaysInList } from '../components/focus';
import { useAppModel, useSettings } from '../state/app';
import { failedText } from '../state/errors';
import { useRequest } from '../state/request';
import { useLoadOnFocus } from './useLoadOnFocus';
import './ScreenshotsPage.css';

const NO_SHOTS: ScreenshotItem[] = [];

export function ScreenshotsPage({ inst }: { inst: Instance }) {
  const app = useAppModel();
  // A deleted row hands the focus to the one that takes its place.
  const screen = useRef<HTMLDivElement>(null);
  useFocusStaysInList(screen, '.shot-card');
  const { root } = useSettings();
  const [list, runList] = useRequest(app.api.listScreenshots);
  const shots = list.data ?? NO_SHOTS;
  const [viewed, setViewed] = useState<ScreenshotItem | null>(null);

  const load = useCallback(async () => {
    const out = await runList(root, inst.id);
    if (out.ok) void app.instances.refresh();
    else if (!('stale' in out)) {
      app.log.push('error', failedText('读取截图相册', out.error));
    }
  }, [app, runList, root, inst.id]);

  useLoadOnFocus(load);

  const remove = async (shot: ScreenshotItem) => {
    const yes = await showConfirm({
      title: '删除游戏截图',
      message: `确定要删除截图「${shot.file_name}」吗？\n删除后无法恢复。`,
      confirmText: '确认删除',
      danger: true,
    });
    if (!yes) return;
    try {
      await app.api.deleteScreenshot(root, inst.id, shot.file_name);
    } catch (err) {
      app.toasts.show(failedText('删除截图', err), 'error');
      return;
    }
    setViewed((v) => (v?.file_name === shot.file_name ? null : v));
    await load();
  };

  const openFolder = async () => {
    try {
      await app.api.openInstanceDir(root, inst.id, 'screenshots');
    } catch (err) {
      app.toasts.show(failedText('打开截图文件夹', err), 'error');
    }
  };

  const notLoaded = shots.filter((s) => !s.data_url).length;

  return (
    <div className="shots-page" ref={screen}>
      <div className="sec-bar">
        <h2>
          <span>{inst.id}</span>
          <span className="muted small">— 游戏截图相册（游戏内按 F2 截图）</span>
        </h2>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => void openFolder()}>
          <FolderOpen size={14} /> 打开截图文件夹
        </button>
      </div>

      {list.error && <ErrorNotice compact text={failedText('读取截图相册', list.error)} onRetry={() => void load()} />}

      {list.loading ? (
        <div className="empty">正在读取截图相册…</div>
      ) : shots.length === 0 ? (
        list.error ? null : (
          <section className="empty-box">
            <span className="empty-icon">
              <ImageIcon size={40} className="muted" />
            </span>
            <h3>还没有游戏截图</h3>
            <p className="muted">在游戏内按下 F2 键拍摄的精彩瞬间会自动展示在这里</p>
          </section>
        )
      ) : (
        <>
          {notLoaded > 0 && (
            <p className="muted small shots-note" data-testid="shots-not-loaded">
              截图较多，较早的 {notLoaded} 张未在此载入预览，可打开截图文件夹查看。
            </p>
          )}
          <div className="shot-grid">
            {shots.map((s) => (
              <div key={s.file_name} className="shot-card" data-file={s.file_name}>
                {s.data_url ? (
                  <button type="button" className="shot-open" aria-label={`查看「${s.file_name}」`} onClick={() => setViewed(s)}>
                    <img src={s.data_url} alt={s.file_name} />
                  </button>
                ) : (
                  <div className="shot-missing muted small">
                    <ImageOff size={22} aria-hidden />
                    <span>未载入预览</span>
                  </div>
                )}
                <div className="shot-bar">
                  <span className="clamp1 small" title={s.file_name}>
                    {s.file_name}
                  </span>
                  <IconButton
                    title="删除截图"
                    label={`删除截图「${s.file_name}」`}
                    danger
                    onClick={(e) => {
                      e.stopPropagation();
                      void remove(s);
                    }}
                  >
                    <Trash2 size={15} />
                  </IconButton>
                </div>
              </div>
            ))}
          </div>
        </>
      )}

      {viewed && (
        <Modal
          title={viewed.file_name}
          wide
          onClose={() => setViewed(null)}
          footer={
            <>
              <button type="button" className="btn btn-danger" onClick={() => void remove(viewed)}>
                <Trash2 size={15} /> 删除截图
              </button>
              <button type="button" className="btn btn-primary" onClick={() => setViewed(null)}>
                关闭
              </button>
            </>
          }
        >
          <img className="shot-full-img" src={viewed.data_url} alt={viewed.file_name} />
        </Modal>
      )}
    </div>
  );
}
