// The mods page's tools: the repair of missing and duplicate mods, the update check and the
// upgrade of the mods it found, each with its own busy mark; the listing is read again after.

import { useState } from 'react';
import type { Instance, ModUpdateInfo } from '../api/types';
import { useAppModel, useSettings } from '../state/app';
import { failedText } from '../state/errors';

export function useModTools(inst: Instance, load: () => Promise<void>) {
  const app = useAppModel();
  const { root } = useSettings();
  const [updates, setUpdates] = useState<Record<string, ModUpdateInfo>>({});
  const [checking, setChecking] = useState(false);
  const [upgradeKey, setUpgradeKey] = useState<string | null>(null);
  const [repairing, setRepairing] = useState(false);
  const toast = (text: string, kind: 'info' | 'success' | 'warn' | 'error' = 'info') => app.toasts.show(text, kind);

  const repair = async () => {
    setRepairing(true);
    try {
      const r = await app.api.repairMods(root, inst.id, inst.game_version, inst.loader);
      if (r.actions.length > 0) {
        toast(`修复完成（共处理 ${r.actions.length} 项）：${r.actions[0]}`, 'success');
        for (const a of r.actions) app.log.push('success', `[模组修复] ${a}`);
      } else if (r.unresolved.length > 0) {
        toast(`未自动找到前置：${r.unresolved.join(', ')}，可前往资源中心手动搜索`, 'warn');
      } else {
        toast('已完成重复模组排查，当前未在日志中发现缺失前置！', 'info');
      }
      void load();
    } catch (err) {
      toast(failedText('修复', err), 'error');
    } finally {
      setRepairing(false);
    }
  };

  const checkUpdates = async () => {
    setChecking(true);
    try {
      const found = await app.api.checkModUpdates(root, inst.id, inst.game_version, inst.loader);
      setUpdates(Object.fromEntries(found.map((u) => [u.old_file, u])));
      if (found.length === 0) toast('所有已识别的 Mod 均已是当前游戏版本的最新版！', 'success');
      else toast(`检测到 ${found.length} 个 Mod 有新版本可升级！`, 'info');
    } catch (err) {
      toast(failedText('检查更新', err), 'error');
    } finally {
      setChecking(false);
    }
  };

  const upgrade = async (list: ModUpdateInfo[], key: string) => {
    if (list.length === 0) return;
    setUpgradeKey(key);
    try {
      const r = await app.api.applyModUpdates(root, inst.id, list);
      setUpdates((prev) => {
        const next = { ...prev };
        for (const u of list) delete next[u.old_file];
        return next;
      });
      toast(`已成功升级 ${r.updated} 个模组！`, 'success');
      void load();
    } catch (err) {
      toast(failedText('升级', err), 'error');
      // Mods upgraded before the failure stay upgraded: the list shows the folder as it is.
      void load();
    } finally {
      setUpgradeKey(null);
    }
  };

  return { updates, checking, upgradeKey, repairing, repair, checkUpdates, upgrade };
}
