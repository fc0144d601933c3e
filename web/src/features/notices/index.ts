export {
  acceptNotices,
  checkNotice,
  codePoints,
  inRange,
  isAllowedLink,
  LINK_DOMAINS,
  parseNoticeTime,
  type Notice,
  type NoticeAction,
  type NoticeCheck,
  type NoticeLevel,
  type NoticeTargets,
} from "@/features/notices/notice-check";
export {
  chooseNotices,
  DISMISSED_KEY,
  expiryDelay,
  MAX_TIMER_MS,
  readDismissed,
  rememberDismissed,
  type NoticeFacts,
} from "@/features/notices/notice-choice";
export { FIRST_FETCH_MS, NoticeBanner, REFETCH_MS } from "@/features/notices/notice-banner";
