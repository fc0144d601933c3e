interface BuildSettings {
  /** The application version the page was built with (the shell reports the running one). */
  version: string;
  /** Where "Email Support" writes to. */
  supportEmail: string;
  /** The maker's web site, without a trailing slash. */
  websiteOrigin: string;
  /** The configurator server's origin, without a trailing slash. */
  configuratorOrigin: string;
  /** The invitation to the maker's community chat. */
  communityInviteUrl: string;
}

declare const __HVN_BUILD__: BuildSettings;

export const buildSettings: BuildSettings = __HVN_BUILD__;
