export const START_PATH = "/";
export const DASHBOARD_PATH = "/dashboard";
export const BETA_PATH = "/dashboard/beta";
export const TRAVEL_PATH = "/dashboard/travel";
export const SYSTEM_PATH = "/dashboard/system";
export const WIZARD_PATH = "/dashboard?wizard=true";

/** "/dashboard" and every path below "/dashboard/". */
export function isDashboardPath(pathname: string): boolean {
  return pathname === DASHBOARD_PATH || pathname.startsWith(`${DASHBOARD_PATH}/`);
}

/** The paths on which the header offers the "Advanced Debug" switch. */
export function showsDebugSwitch(pathname: string): boolean {
  return pathname === DASHBOARD_PATH || pathname === `${DASHBOARD_PATH}/` || pathname === SYSTEM_PATH;
}

export function isSystemPath(pathname: string): boolean {
  return pathname.replace(/\/+$/, "") === SYSTEM_PATH;
}
